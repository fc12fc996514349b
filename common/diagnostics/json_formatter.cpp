/*
 * Builds an order-preserving JSON tree from flat state records and writes it out.
 * read_section_to_json reads records from a given index into one object and recurses at each begin
 * record, so each child stops at its own end record. operator() then requires the top-level call
 * to have used exactly all the records. to_json_text encodes each value through OrderedJson's text
 * helpers.
 */
#include "common/diagnostics/json_formatter.h"

#include "common/diagnostics/invalid_state_value.h"

#include <sstream>
#include <stdexcept>

namespace common {
namespace diagnostics {
namespace state {

namespace {

// An empty value becomes null; a held type other than the five listed throws.
std::string to_json_text(const boost::any& value) {
    if (value.empty()) {
        return OrderedJson::null_text();
    }
    if (const auto* v = boost::any_cast<long>(&value)) {
        return OrderedJson::integer_text(*v);
    }
    if (const auto* v = boost::any_cast<unsigned long>(&value)) {
        return OrderedJson::integer_text(*v);
    }
    if (const auto* v = boost::any_cast<double>(&value)) {
        return OrderedJson::double_text(*v);
    }
    if (const auto* v = boost::any_cast<std::string>(&value)) {
        return OrderedJson::string_text(*v);
    }
    if (const auto* v = boost::any_cast<bool>(&value)) {
        return OrderedJson::bool_text(*v);
    }
    throw detail::invalid_state_value(value);
}

}  // namespace

std::size_t read_section_to_json(OrderedJson& object, const std::vector<StateRecord>& records,
                                 std::size_t index) {
    while (index < records.size()) {
        const StateRecord& record = records[index];
        switch (record.type) {
            case StateRecordType::begin_section: {
                OrderedJson child;
                index = read_section_to_json(child, records, index + 1);
                object.insert_or_assign_object(record.name, std::move(child));
                // Steps past the child's end record. If the records ran out inside the child, it
                // returned size, so this gives size + 1: [begin a, value x] ends at 3, not 2.
                ++index;
                break;
            }
            case StateRecordType::end_section:
                // Closes the innermost open section whatever name it carries.
                return index;
            case StateRecordType::value:
                object.insert_or_assign_scalar(record.name, to_json_text(record.value));
                ++index;
                break;
            default:
                ++index;
                break;
        }
    }
    return index;
}

std::string JsonFormatter::operator()(const std::vector<StateRecord>& records) const {
    auto trace = create_trace("operator()");
    OrderedJson root;
    // A stray top-level end record returns its own index ([end] gives 0, not 1), and a section
    // left open gives more than size; both throw.
    if (read_section_to_json(root, records, 0) != records.size()) {
        throw std::runtime_error("malformed state_table");
    }
    std::ostringstream out;
    out << '\n';
    root.write(out);
    return out.str();
}

}  // namespace state
}  // namespace diagnostics
}  // namespace common
