/*
 * Converts between base codes and letters, reverse-complements strands, narrows k-mer state
 * indices, splits a sample range into overlapping chunks, builds k-mer labels and loads read-id
 * lists. The letter order in BASES fixes the codes that the conversions, the lookup table and the
 * labels agree on. The check helpers throw before any output is touched, and countChunks and
 * distributeChunks share one counting routine, so both agree on the number of chunks.
 */
#include "common/utils.h"

#include "common/logger/logger.h"
#include "common/string_utils.h"

#include <boost/filesystem/operations.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace common {

namespace {

// The index of each letter is its code (A 0, C 1, G 2, T 3); every table in this file is built
// from this order.
const char BASES[] = "ACGT";

// Negative signed chars fail here too, so any byte outside 0..3 counts as no base.
bool is_base_code(int code) {
    return code >= 0 && code <= 3;
}

void check_kmer_length(int k, const char* operation) {
    if (k < 0 || k > MAX_KMER_LENGTH) {
        throw std::invalid_argument(std::string(operation) + ": k-mer length " + std::to_string(k) +
                                    " is outside 0 to " + std::to_string(MAX_KMER_LENGTH) + ".");
    }
}

// With chunk <= overlap the unsigned step chunk - overlap in count_chunks would be zero or wrap,
// so this is checked first.
void check_chunking(std::size_t chunk, std::size_t overlap) {
    if (chunk <= overlap) {
        throw std::invalid_argument("Chunk size " + std::to_string(chunk) +
                                    " must be greater than the overlap " + std::to_string(overlap) +
                                    ".");
    }
}

// Example: length 100, chunk 40, overlap 10 gives rest 60 and step 30, so the count is 1 + 2 + 0 =
// 3.
std::size_t count_chunks(std::size_t length, std::size_t chunk, std::size_t overlap) {
    if (length == 0) {
        return 0;
    }
    if (length <= chunk) {
        return 1;
    }
    // Integer ceiling division: exact for every length, where a quotient taken in double
    // precision rounds above 2^53 and, from 2^64 on, no longer converts back to a count. The
    // result cannot overflow: it is at most 1 + (length - chunk).
    const std::uint64_t rest = length - chunk;
    const std::uint64_t step = chunk - overlap;
    return static_cast<std::size_t>(1 + rest / step + (rest % step != 0 ? 1 : 0));
}

// The chunk bounds are placed in double precision, which holds every sample position exactly
// only up to 2^53; beyond it the bounds would round past each other or past the length.
constexpr std::uint64_t MAX_EXACT_SAMPLES = std::uint64_t{1} << 53;

// Tests length + (count - 1) * overlap <= 2^53 by dividing the remaining room by overlap, so the
// check itself cannot overflow.
void check_distributable(std::size_t length, std::size_t count, std::size_t overlap) {
    const std::uint64_t shared = count > 1 ? static_cast<std::uint64_t>(count - 1) : 0;
    const bool exact = length <= MAX_EXACT_SAMPLES &&
                       (overlap == 0 || shared <= (MAX_EXACT_SAMPLES - length) / overlap);
    if (!exact) {
        throw std::invalid_argument("Cannot place " + std::to_string(count) + " chunks over " +
                                    std::to_string(length) + " samples with overlap " +
                                    std::to_string(overlap) + ": more than 2^53 samples in all.");
    }
}

}  // namespace

std::string seq_vector_to_string(const signed char* codes, std::size_t count) {
    // Starts as all 'N' and overwrites only valid codes; with count 0 the codes pointer is never
    // read.
    std::string sequence(count, 'N');
    for (std::size_t i = 0; i < count; ++i) {
        if (is_base_code(codes[i])) {
            sequence[i] = BASES[static_cast<int>(codes[i])];
        }
    }
    return sequence;
}

std::string seq_vector_to_string(const std::vector<signed char>& codes) {
    return seq_vector_to_string(codes.data(), codes.size());
}

std::vector<int> string_to_seq_vector(const std::string& sequence) {
    static const std::array<int, 256> codes = [] {
        std::array<int, 256> table;
        table.fill(-1);
        for (int code = 0; code < 4; ++code) {
            table[static_cast<unsigned char>(BASES[code])] = code;
            // Shifts each upper-case letter to its lower-case form, so both cases map to the same
            // code.
            table[static_cast<unsigned char>(BASES[code] - 'A' + 'a')] = code;
        }
        return table;
    }();
    std::vector<int> result;
    result.reserve(sequence.size());
    for (const char c : sequence) {
        result.push_back(codes[static_cast<unsigned char>(c)]);
    }
    return result;
}

std::string reverse_complement_strand(const std::string& sequence, const std::string& keep) {
    // Built once, completely, before any thread reads it (thread-safe static initialisation).
    static const std::array<char, 256> translationDict = [] {
        std::array<char, 256> table;
        table.fill('X');
        const char* const letters = "ABCDGHKMRSTVWY";
        const char* const complements = "TVGHCDMKYSABWR";
        for (int i = 0; letters[i] != '\0'; ++i) {
            table[static_cast<unsigned char>(letters[i])] = complements[i];
        }
        return table;
    }();
    std::string result;
    result.reserve(sequence.size());
    for (auto it = sequence.rbegin(); it != sequence.rend(); ++it) {
        const char c = *it;
        // The keep test comes first, so a kept letter is copied unchanged even when the table has
        // a complement for it.
        result.push_back(
            keep.find(c) != std::string::npos ? c : translationDict[static_cast<unsigned char>(c)]);
    }
    return result;
}

std::vector<signed char> reverse_complement_strand(const std::vector<signed char>& codes) {
    static const std::array<signed char, 4> translationDict = {3, 2, 1, 0};
    std::vector<signed char> result(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const signed char code = codes[codes.size() - 1 - i];
        // The table gives 3 - code, so A and T swap, as do C and G.
        result[i] = is_base_code(code) ? translationDict[static_cast<std::size_t>(code)] : code;
    }
    return result;
}

int reduce_state(int state, int k, int shorter, bool drop_front) {
    check_kmer_length(k, "reduce_state");
    // The two early answers are decided by comparison: k - shorter overflows for a shorter
    // length near INT_MIN.
    if (shorter >= k) {
        return state;
    }
    if (shorter <= 0) {
        return 0;
    }
    const int dropped = k - shorter;  // 1 to k - 1
    // The last base lies in the lowest two bits, so dropping from the end is a right shift.
    // Example: k 4, shorter 3, dropped 1 gives dropped_from_end 1 (shift 2) without drop_front, or
    // 0 (only the mask) with it.
    const int dropped_from_end = dropped / 2 + ((dropped % 2 == 1 && !drop_front) ? 1 : 0);
    // Unsigned arithmetic: with k <= 15 every shift stays below 32 and the masked bits never
    // reach the sign bit, so the result equals the signed computation without its undefined
    // cases.
    const auto shift = static_cast<std::uint32_t>(2 * dropped_from_end);
    // shorter is at most k - 1 = 14 here, so the mask covers at most 28 bits.
    const std::uint32_t mask = (std::uint32_t{1} << (2 * static_cast<std::uint32_t>(shorter))) - 1;
    const std::uint32_t kept = (static_cast<std::uint32_t>(state) & (mask << shift)) >> shift;
    return static_cast<int>(kept);
}

std::size_t countChunks(std::size_t length, std::size_t chunk, std::size_t overlap) {
    check_chunking(chunk, overlap);
    return count_chunks(length, chunk, overlap);
}

std::vector<std::pair<std::size_t, std::size_t>> distributeChunks(std::size_t length,
                                                                  std::size_t chunk,
                                                                  std::size_t overlap) {
    check_chunking(chunk, overlap);
    const std::size_t count = count_chunks(length, chunk, overlap);
    std::vector<std::pair<std::size_t, std::size_t>> bounds;
    if (count == 0) {
        return bounds;
    }
    // Only reached with count of at least 1, because an empty range has already returned.
    check_distributable(length, count, overlap);
    bounds.reserve(count);
    const double total =
        static_cast<double>(length) + static_cast<double>(count - 1) * static_cast<double>(overlap);
    // Example 100, 40, 10: total 120 and step 40; chunk 0 ends at ceil(40) - 1 = 39, chunk 1 at
    // ceil(80 - 10) - 1 = 69, and the next begin is the last sample plus 1 minus the overlap (30,
    // then 60).
    const double step = total / static_cast<double>(count);
    std::size_t begin = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const double end = std::ceil(static_cast<double>(i + 1) * step -
                                     static_cast<double>(i) * static_cast<double>(overlap)) -
                           1;
        const auto last = static_cast<std::size_t>(static_cast<std::uint64_t>(end));
        bounds.emplace_back(begin, last);
        begin = last + 1 - overlap;
    }
    // The last chunk always ends at length - 1, so rounding in the loop cannot leave samples
    // uncovered.
    bounds.emplace_back(begin, length - 1);
    return bounds;
}

void build_labls(std::vector<std::string>& labels, std::map<std::string, int>& index, int k) {
    check_kmer_length(k, "build_labls");
    // 4^k labels; k = 0 gives none, and the index is cleared either way.
    const std::size_t count = k >= 1 ? std::size_t{1} << (2 * k) : 0;
    labels.resize(count);
    index.clear();
    if (k == 0) {
        return;
    }
    // A base-4 counter whose digits[0] is the last base: after label i it holds i + 1, so k = 2
    // yields AA, AC, AG, AT, CA and so on.
    std::vector<int> digits(static_cast<std::size_t>(k), 0);
    for (std::size_t i = 0; i < count; ++i) {
        std::string label(static_cast<std::size_t>(k), 'A');
        for (int j = 1; j <= k; ++j) {
            label[static_cast<std::size_t>(k - j)] = BASES[digits[static_cast<std::size_t>(j - 1)]];
        }
        for (auto& digit : digits) {
            if (++digit < 4) {
                break;
            }
            digit = 0;
        }
        labels[i] = label;
        index[label] = static_cast<int>(i);
    }
}

std::unordered_set<std::string> getReadIdWhitelist(const std::string& file_name) {
    std::unordered_set<std::string> ids;
    // A missing path is an error, while a path that exists but cannot be opened just gives an
    // empty set.
    if (boost::filesystem::status(file_name).type() == boost::filesystem::file_not_found) {
        throw std::runtime_error("Could not load readIdWhitelist file: '" + file_name + "'");
    }
    std::ifstream in(file_name);
    if (!in.is_open()) {
        return ids;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::string id = trim(line);
        // Only the blank character is tested; such an id is still inserted, and duplicate lines
        // collapse into one entry.
        if (id.find(' ') != std::string::npos) {
            PLINX_LOG_WARNING << "read_id is invalid as it contains a space " << id;
        }
        ids.insert(std::move(id));
    }
    return ids;
}

}  // namespace common
