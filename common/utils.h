#pragma once

// Nucleotide sequences and the signal around them: base letters and codes, reverse
// complements, k-mer state indices and labels, overlapping chunks, read-id lists.
//
// Base codes are A 0, C 1, G 2, T 3. A k-mer state index writes the k bases in base 4, first
// base most significant (for k = 3: AAA 0, AAC 1, TTT 63); it is a 32-bit signed integer, so
// k is at most 15.

#include <cstddef>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace common {

/// Largest k-mer length whose state indices fit a 32-bit signed integer.
constexpr int MAX_KMER_LENGTH = 15;

/// Letter number codes[i] of "ACGT" for each code; a code outside 0..3 gives 'N'.
std::string seq_vector_to_string(const signed char* codes, std::size_t count);
std::string seq_vector_to_string(const std::vector<signed char>& codes);

/// The code of each character: A/a 0, C/c 1, G/g 2, T/t 3, any other byte -1.
std::vector<int> string_to_seq_vector(const std::string& sequence);

/// Reverse complement over the upper-case IUPAC letters (A B C D G H K M R S T V W Y); any
/// other byte (N, U, lower case) becomes 'X' unless it occurs in `keep`, which is copied as it
/// stands.
std::string reverse_complement_strand(const std::string& sequence, const std::string& keep);

/// Reverse complement in codes: entry i is 3 minus code (size - 1 - i). A code outside 0..3 is
/// not a base and is moved to its reversed position unchanged.
std::vector<signed char> reverse_complement_strand(const std::vector<signed char>& codes);

/// Index of the `shorter`-mer taken from the middle of the k-mer `state`. For an odd
/// difference the extra base comes off the end, or off the front when `drop_front` is true.
/// The state comes back unchanged when shorter >= k; 0 when shorter <= 0.
/// Throws std::invalid_argument for k outside 0..15.
int reduce_state(int state, int k, int shorter, bool drop_front);

/// Number of chunks of at most `chunk` samples, consecutive chunks sharing `overlap` samples,
/// that cover `length` samples; exact for every length. Throws std::invalid_argument unless
/// chunk > overlap.
std::size_t countChunks(std::size_t length, std::size_t chunk, std::size_t overlap);

/// First and last sample (both included) of each of the countChunks chunks, spread evenly:
/// 100 samples, chunk 40, overlap 10 give (0, 39), (30, 69), (60, 99). Throws
/// std::invalid_argument unless chunk > overlap, and when the chunks hold more than 2^53
/// samples in all (length + (count - 1) * overlap), past which their bounds cannot be placed
/// exactly.
std::vector<std::pair<std::size_t, std::size_t>> distributeChunks(std::size_t length,
                                                                  std::size_t chunk,
                                                                  std::size_t overlap);

/// The 4^k k-mer labels in index order (k = 2: AA, AC, ..., TT) and the map back to their
/// indices; k = 0 gives neither. Throws std::invalid_argument for k outside 0..15, before
/// touching the outputs.
void build_labls(std::vector<std::string>& labels, std::map<std::string, int>& index, int k);

/// The read ids of a file, one per line, trimmed; an id with an inner blank is kept and
/// logged at warning. Throws std::runtime_error when the path does not exist; a file that
/// cannot be read gives an empty set.
std::unordered_set<std::string> getReadIdWhitelist(const std::string& file_name);

}  // namespace common
