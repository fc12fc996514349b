// The quorl extension module: the PlinxClient class with its nested code enums and static
// queries, and the conversion self-checks. PYBIND11_MODULE refuses an interpreter other
// than the one the module was built for before anything else runs.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "plinx/log_configuration.h"
#include "python/checked_argument.h"
#include "python/plinx_client_py.h"
#include "python/read_conversion.h"
#include "python/self_check.h"
#include "python/server_query_py.h"

namespace py = pybind11;

namespace {

// Becomes quorl.__doc__ through m.doc() below; it states to Python users the behaviour that the
// client wrapper and the conversions implement.
const char* const MODULE_DOC = R"(Client of a remote basecall service (libplinx_client).

PlinxClient(address, config) connects to the basecall server at address ("host:port", a
bare port on this machine, or "ipc:///path") with the named basecalling configuration,
passes reads (dicts with a numpy int16 raw signal) and hands back the called reads as
dicts. Result, status and pass_read codes are enums nested in PlinxClient, with their
members also attributes of the class (PlinxClient.success, PlinxClient.connected, ...).

The library's warnings and errors go to standard error unless the host process has
configured the library's logging itself. Ctrl-C during connect, finish or a long
pass_read raises KeyboardInterrupt and leaves the client disconnected; reads it held come
back uncalled from get_completed_reads.)";

// Passed to py::class_ below, so it becomes PlinxClient.__doc__.
const char* const CLASS_DOC = R"(A client of one basecall server with one basecalling configuration.

Typical use: set_params({...}) while disconnected, connect(), pass_read(read) for each read,
get_completed_reads() now and then, finish(), get_completed_reads() for the rest.
Every read passed comes back exactly once: called, or uncalled (its own metadata and raw
signal, no sequence) when the client stopped before the server returned it. While
get_status() is PlinxClient.error_state, get_error_message() tells why; disconnect() clears
the error state.)";

// Library records would otherwise reach Boost.Log's default console output, which writes
// to standard output, into the Python program's own output and pipes. When nothing in the
// process has configured the library's logging, warnings and errors go to standard error
// and the rest is dropped. A host's own configuration stands, also one that switched logging
// off. C++ hosts are not affected: only importing quorl does this.
void send_library_warnings_to_stderr() {
    using common::logging::Loggers;
    // One group for the whole process, so a configuration a host made before importing quorl is
    // seen here.
    auto& group = common::Singleton<common::logging::LoggerGroup>::instance();
    // Any earlier configuration wins, and nothing is changed.
    if (group.IsConfigured()) {
        return;
    }
    // Starts from the library's defaults and turns off only the standard output sink, so every
    // other default setting stays as it is.
    auto options = common::logging::LoggerOptionsUtils::GetDefaultInitData();
    options.sink(Loggers::standard_output).enabled = false;
    group.SetLoggerOptions(std::move(options));
}

// The names of the methods whose arguments name themselves when refused, and of those
// arguments with what each must be.
constexpr char PLINX_CLIENT[] = "PlinxClient";
// Method names are kept as named char arrays because a const char* template argument must point to
// a named object, never a string literal. The same arrays name the methods in .def, so an error
// always uses the method's Python name.
constexpr char SET_PARAMS[] = "set_params";
constexpr char PASS_READ[] = "pass_read";
constexpr char FINISH[] = "finish";
constexpr char GET_BARCODE_KITS[] = "get_barcode_kits";
constexpr char GET_LAMP_KITS[] = "get_lamp_kits";
constexpr char GET_SERVER_STATS[] = "get_server_stats";
constexpr char GET_SERVER_INFORMATION[] = "get_server_information";
constexpr char GET_SERVER_INTERNAL_STATE[] = "get_server_internal_state";

// These names are also written separately in each py::arg below; keeping the two equal lets a
// refused argument be named the way Python callers pass it by keyword.
constexpr char ADDRESS[] = "address";
constexpr char CONFIG[] = "config";
constexpr char PARAMS[] = "params";
constexpr char READ[] = "read";
// Matches py::arg("wait_duration_ms") of pass_read.
constexpr char WAIT_DURATION_MS[] = "wait_duration_ms";
constexpr char TIMEOUT[] = "timeout";
// Used only by the static server queries, through TimeLimit.
constexpr char TIMEOUT_MS[] = "timeout_ms";

// What address and config must be.
constexpr char TEXT[] = "str or bytes";
// What params and read must be.
constexpr char DICT[] = "a dict";
// The ranges that work: a negative wait or timeout fits the argument's 32 bits and is
// refused by the method itself, with an error of its own.
constexpr char WAIT_RANGE[] = "an int from 0 to 2**31-1";
// Matches the std::uint32_t that TimeLimit converts to.
constexpr char TIME_LIMIT_RANGE[] = "an int from 0 to 2**32-1";

// Puts the value type last so that the alias reads as method, argument name, expectation, type;
// each combination is a distinct C++ type, so pybind11 picks the check through the lambda's
// parameter type.
template <const char* Method, const char* Name, const char* Expected, typename T>
using Arg = plinx::python::CheckedArgument<T, Method, Name, Expected>;

// Used by the static queries; the constructor spells out its own Arg with PLINX_CLIENT.
template <const char* Method>
using Address = Arg<Method, ADDRESS, TEXT, std::string>;
// The query time limit in milliseconds.
template <const char* Method>
using TimeLimit = Arg<Method, TIMEOUT_MS, TIME_LIMIT_RANGE, std::uint32_t>;

// A server query bound with arguments that name themselves when refused.
template <const char* Method, py::tuple (*Query)(std::string, std::uint32_t)>
py::tuple query(Address<Method> address, TimeLimit<Method> timeout_ms) {
    // Each instantiation is an ordinary function with a fixed signature, so &query<...> can be
    // bound like any other; it unwraps the checked values and moves the address into the query.
    return Query(std::move(address.value), timeout_ms.value);
}

}  // namespace

// The module name quorl must match the built extension's file name for Python to import it. The
// order below matters: documentation, logging, the NumPy dtype, then the class, its enums and its
// methods.
PYBIND11_MODULE(quorl, m) {
    m.doc() = MODULE_DOC;
    // Runs before any client exists, so no library record can reach standard output through the
    // default sink first.
    send_library_warnings_to_stderr();

    // Needs NumPy's C interface, so importing quorl imports NumPy.
    plinx::python::register_align_results_dtype();

    // The handle is kept so the enums can be nested in it; pybind11 holds each instance in a
    // std::unique_ptr by default, which the make_unique factory below fills.
    py::class_<plinx::PlinxClientPy> client(m, "PlinxClient", CLASS_DOC);

    // The enums are nested in the class and their members exported into it, so that
    // PlinxClient.connected is PlinxClient.status.connected; the module itself gets none.
    // They are registered before the methods so that the methods' help texts name them.
    py::enum_<plinx::python::StatusCode>(client, "status")
        .value("disconnected", plinx::python::StatusCode::disconnected)
        .value("preparing_connection", plinx::python::StatusCode::preparing_connection)
        .value("loading_config", plinx::python::StatusCode::loading_config)
        .value("loading_alignment_index", plinx::python::StatusCode::loading_alignment_index)
        .value("loading_bed_file", plinx::python::StatusCode::loading_bed_file)
        .value("connecting", plinx::python::StatusCode::connecting)
        .value("connected", plinx::python::StatusCode::connected)
        .value("error_state", plinx::python::StatusCode::error_state)
        .export_values();

    // No members for align_index_no_seq (10) and file_load_timeout (11): connect can still
    // return them, as result objects that match no member.
    py::enum_<plinx::python::ResultCode>(client, "result")
        .value("success", plinx::python::ResultCode::success)
        .value("no_connection", plinx::python::ResultCode::no_connection)
        .value("already_connected", plinx::python::ResultCode::already_connected)
        .value("not_ready", plinx::python::ResultCode::not_ready)
        .value("timed_out", plinx::python::ResultCode::timed_out)
        .value("invalid_response", plinx::python::ResultCode::invalid_response)
        .value("basecall_config_unavailable",
               plinx::python::ResultCode::basecall_config_unavailable)
        .value("barcode_kit_unavailable", plinx::python::ResultCode::barcode_kit_unavailable)
        .value("align_index_unavailable", plinx::python::ResultCode::align_index_unavailable)
        .value("bed_file_unavailable", plinx::python::ResultCode::bed_file_unavailable)
        .value("failed", plinx::python::ResultCode::failed)
        .value("bad_request", plinx::python::ResultCode::bad_request)
        .value("bad_reply", plinx::python::ResultCode::bad_reply)
        .export_values();

    // All four enums export their members into the same class, so member names must stay distinct
    // across them, as they are now.
    py::enum_<plinx::python::PassReadCode>(client, "pass_read_result")
        .value("read_accepted", plinx::python::PassReadCode::read_accepted)
        .value("not_accepting_reads", plinx::python::PassReadCode::not_accepting_reads)
        .value("queue_full", plinx::python::PassReadCode::queue_full)
        .value("bad_read", plinx::python::PassReadCode::bad_read)
        .export_values();

    // Wraps the library's own priority enum directly, with no signed mirror; convert_params checks
    // for exactly this registered type when it reads the "priority" item.
    py::enum_<plinx::Read::Priority>(client, "read_priority")
        .value("high_priority", plinx::Read::Priority::HIGH_PRIORITY)
        .value("medium_priority", plinx::Read::Priority::MEDIUM_PRIORITY)
        .value("low_priority", plinx::Read::Priority::LOW_PRIORITY)
        .export_values();

    using plinx::PlinxClientPy;
    // The constructor goes through a factory so that both texts pass the checked-argument
    // conversion and a refusal names address or config.
    client
        .def(py::init([](Arg<PLINX_CLIENT, ADDRESS, TEXT, std::string> address,
                         Arg<PLINX_CLIENT, CONFIG, TEXT, std::string> config) {
                 // Only builds the wrapper; no thread or connection starts until connect().
                 return std::make_unique<PlinxClientPy>(std::move(address.value),
                                                        std::move(config.value));
             }),
             py::arg("address"), py::arg("config"),
             "Create a client for the basecall server at address, using the named basecalling "
             "configuration. Nothing connects until connect() is called.")
        .def(
            SET_PARAMS,
            [](PlinxClientPy& self, Arg<SET_PARAMS, PARAMS, DICT, py::dict> params) {
                // The argument check has already made sure params is a dict; the checks on keys
                // and values happen inside set_params.
                return self.set_params(params.value);
            },
            py::arg("params"),
            "Change settings from a dict of named parameters. Every item is checked before "
            "any is applied. Returns success, failed (unknown key or bad value; nothing "
            "changed) or already_connected (the client is not disconnected). Raises "
            "RuntimeError for a key that is not str or bytes, a text that cannot be encoded "
            "as UTF-8, or an integer beyond the 32-bit range.")
        .def("get_status", &PlinxClientPy::get_status, "The connection status.")
        .def("get_error_message", &PlinxClientPy::get_error_message,
             "The error text while the status is error_state, or after a connect that another "
             "thread's disconnect or finish cut short; else an empty string. Bytes that are "
             "not UTF-8 (from the server or the host) show as U+FFFD.")
        .def("get_internal_state", &PlinxClientPy::get_internal_state,
             "The client library's diagnostic state as JSON text: the most recently created "
             "client reports under \"PlinxClient\"; once it is destroyed, no client reports, "
             "even while older ones exist. Bytes that are not UTF-8 show as U+FFFD.")
        .def("connect", &PlinxClientPy::connect,
             "Load the configuration on the server and register. Blocks until registered or "
             "until the server could not be reached within the reconnect window "
             "(reconnect_timeout, 300 s by default). Ctrl-C raises KeyboardInterrupt and "
             "leaves the client disconnected. A disconnect or finish from another thread, "
             "from the moment connect is called, makes it return failed (see "
             "get_error_message); once CONNECT is with the server, its reply is awaited "
             "first.")
        .def(
            PASS_READ,
            [](PlinxClientPy& self, Arg<PASS_READ, READ, DICT, py::dict> read,
               Arg<PASS_READ, WAIT_DURATION_MS, WAIT_RANGE, std::int32_t> wait_duration_ms) {
                // The default of 0 selects the client's default wait. A negative value fits the
                // 32-bit argument and is refused by PlinxClientPy::pass_read with ValueError,
                // after the read itself has been checked.
                return self.pass_read(read.value, wait_duration_ms.value);
            },
            py::arg("read"), py::arg("wait_duration_ms") = 0,
            "Pass one read: a dict with read_tag (int, 0 to 2**32-1), raw_data (1-D int16 "
            "numpy array), read_id (str), daq_offset and daq_scaling (float, within the "
            "32-bit float range; bad_read otherwise). Waits up to wait_duration_ms for room "
            "in the queue (0: the client's default wait). A read shorter than 20 model strides "
            "is not sent and comes back uncalled; while connect is still registering (on "
            "another thread) the stride is taken as 1, the configuration not being known yet. "
            "Returns a pass_read_result. Raises ValueError when the client already holds "
            "a read with the same read_tag (queued or still being basecalled), or for a "
            "negative wait_duration_ms; RuntimeError for a key that is not str or bytes. "
            "Ctrl-C during a long wait raises KeyboardInterrupt and leaves the client "
            "disconnected.")
        .def("get_completed_reads", &PlinxClientPy::get_completed_reads,
             "Take every completed read, as a list of dicts with read_tag, priority, metadata "
             "and datasets. Never waits for reads to complete.")
        .def(
            FINISH,
            [](PlinxClientPy& self, Arg<FINISH, TIMEOUT, WAIT_RANGE, std::int32_t> timeout) {
                // finish counts in seconds but shares WAIT_RANGE; a negative value fits the 32-bit
                // argument and is refused by PlinxClientPy::finish with RuntimeError.
                return self.finish(timeout.value);
            },
            py::arg("timeout") = 0,
            "Stop taking reads and wait until every read passed has completed, up to "
            "timeout seconds (0: no limit); then stop. Returns success; not_ready when "
            "reads were still outstanding (they come back uncalled); failed in the error "
            "state, or when the connection ended in an error with reads outstanding (they "
            "come back uncalled too); no_connection when disconnected. A negative timeout "
            "raises RuntimeError. Ctrl-C raises KeyboardInterrupt and leaves the client "
            "disconnected.")
        .def("disconnect", &PlinxClientPy::disconnect,
             "Stop processing reads and leave the server, at once but for the reply to a "
             "CONNECT already sent (in connect, or in a re-registration after a lost "
             "connection), which is awaited first, up to four times the request timeout. "
             "Returns success, or no_connection when disconnected with no connect under way. "
             "Completed reads can still be collected afterwards.")
        .def("get_basecalling_config", &PlinxClientPy::get_basecalling_config,
             "(dict of the basecalling configuration details, result).")
        .def("get_alignment_sam_header", &PlinxClientPy::get_alignment_sam_header,
             "(SAM header of the alignment index, result).")
        .def("__repr__", &PlinxClientPy::repr)
        // The time limit is in milliseconds; the address takes the client's forms.
        .def_static(GET_BARCODE_KITS, &query<GET_BARCODE_KITS, &plinx::python::get_barcode_kits>,
                    py::arg("address"), py::arg("timeout_ms"),
                    "(list of barcode kit dicts, result) from the server at address; None in "
                    "place of the list unless the result is success.")
        .def_static(GET_LAMP_KITS, &query<GET_LAMP_KITS, &plinx::python::get_lamp_kits>,
                    py::arg("address"), py::arg("timeout_ms"),
                    "(list of LAMP kit dicts, result); None in place of the list unless the "
                    "result is success.")
        .def_static(GET_SERVER_STATS, &query<GET_SERVER_STATS, &plinx::python::get_server_stats>,
                    py::arg("address"), py::arg("timeout_ms"),
                    "(statistics dict, result); None in place of the dict unless the result "
                    "is success.")
        .def_static(GET_SERVER_INFORMATION,
                    &query<GET_SERVER_INFORMATION, &plinx::python::get_server_information>,
                    py::arg("address"), py::arg("timeout_ms"),
                    "(server information as JSON text, result); the text is \"No information "
                    "available\" when the server did not answer.")
        .def_static(GET_SERVER_INTERNAL_STATE,
                    &query<GET_SERVER_INTERNAL_STATE, &plinx::python::get_server_internal_state>,
                    py::arg("address"), py::arg("timeout_ms"),
                    "(server state as JSON text, result); None in place of the text unless "
                    "the result is success.")
        .def_static("get_software_version", &plinx::python::get_software_version,
                    "(major, minor, patch) of the client library.")
        .def_static("get_protocol_version", &plinx::python::get_protocol_version,
                    "(major, minor, patch) of the wire protocol.");

    // Self-checks are module functions rather than class members. Each one runs a conversion on
    // fixed inputs, so the conversions can be tested from Python with no server or client.
    m.def("test_metadata_to_dict", &plinx::python::test_metadata_to_dict,
          "Convert a fixed metadata map to a dict.");
    m.def("test_datasets_to_dict", &plinx::python::test_datasets_to_dict,
          "Convert a fixed set of datasets to a dict.");
    m.def("test_dict_to_readholder", &plinx::python::test_dict_to_readholder,
          "Convert a fixed read dict to a read and back.");
    m.def("test_readholder_to_dict", &plinx::python::test_readholder_to_dict,
          "Convert a fixed read to a dict.");
    m.def("test_str_list_concat", &plinx::python::test_str_list_concat,
          "Join a fixed list of texts with commas.");
    // The last self-check covers the conversion that get_basecalling_config uses for its details
    // dict.
    m.def("test_config_details_to_dict", &plinx::python::test_config_details_to_dict,
          "Convert fixed configuration details to a dict.");
}
