#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace common {
namespace diagnostics {
namespace state {

/// A JSON object whose members keep the order of their first insertion, with a pretty
/// printer for the diagnostic state text. Scalars are held already encoded as JSON text.
///
/// Layout written by write(): four blanks of indent per level, ": " after a name, ", " then
/// a line end after every member but the last, nested objects opened on their member's line
/// and closed on a line of their own, "{}" for an empty object, nothing after the final "}".
class OrderedJson {
public:
    /// JSON texts of scalar values.
    static std::string null_text();
    static std::string bool_text(bool value);
    static std::string integer_text(long value);
    static std::string integer_text(unsigned long value);
    /// Shortest text that reads back to the same double; a whole number keeps ".0";
    /// non-finite values are written as null.
    static std::string double_text(double value);
    /// Quoted, with '"', '\\' and control characters escaped; '/' and non-ASCII bytes as-is.
    static std::string string_text(const std::string& value);

    /// Appends a member, or replaces the value of an existing one in place.
    void insert_or_assign_scalar(const std::string& name, std::string json_text);
    void insert_or_assign_object(const std::string& name, OrderedJson object);

    bool empty() const { return m_members.empty(); }

    void write(std::ostream& out) const;

private:
    struct Member {
        std::string name;
        bool is_object = false;
        std::string scalar;                  // when !is_object
        std::vector<Member> object_members;  // when is_object
    };

    Member& find_or_append(const std::string& name);
    static void write_members(std::ostream& out, const std::vector<Member>& members, int depth);

    std::vector<Member> m_members;
};

}  // namespace state
}  // namespace diagnostics
}  // namespace common
