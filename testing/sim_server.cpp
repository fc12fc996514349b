#include "testing/sim_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <zmq.hpp>

#include "ipc/message.h"
#include "testing/fault_injector.h"
#include "testing/reply_builder.h"
#include "testing/request_handlers.h"
#include "testing/sim_transport.h"

namespace plinx_testing {

std::vector<std::string> instant_called_blocks(const SimServerOptions& options) {
    const CalledRead call = instant_called_read(options);
    std::vector<std::string> blocks;
    for (const CalledBlockSlice& slice :
         split_called_read(call, std::max<uint32_t>(1, options.called_blocks_per_read))) {
        blocks.push_back(build_called_block(call, slice));
    }
    return blocks;
}

// ---------------------------------------------------------------------------------------
// Impl: the transport, and the handlers with the fault injector in front of them.
//
// Threads: the serving thread runs the transport, which calls answer(); test threads call
// the public accessors. Lock order: m_state_mutex, then the fault script's or the request
// log's own mutex (both leaves). No ZeroMQ call is made while m_state_mutex is held: a
// request is answered under the lock, and the transport sends after it was released.
class SimServer::Impl {
public:
    Impl(const SimServerOptions& options, FaultScript& faults, RequestLog& log)
        : m_options(options),
          m_log(log),
          m_handlers(options),
          m_injector(faults, options),
          m_transport([this](zmq::message_t* payload, size_t payload_parts) {
              return answer(payload, payload_parts);
          }) {}

    SimTransport& transport() { return m_transport; }

    // Locks the state and runs `action` on the handlers.
    template <typename Action>
    auto with_handlers(Action action) {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        return action(m_handlers);
    }
    template <typename Action>
    auto with_handlers(Action action) const {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        return action(static_cast<const RequestHandlers&>(m_handlers));
    }

private:
    // Serving thread: logs the request and decides its reply.
    SimReply answer(zmq::message_t* payload, size_t payload_parts) {
        LoggedRequest entry;
        const auto received = std::chrono::steady_clock::now();
        SimReply reply;
        if (!payload) {
            entry.type = ipc_tools::UNSET;
            entry.text = payload_parts == 0 ? "no payload frame" : "several payload frames";
            reply = SimReply::simple(ipc_tools::BAD_REQUEST, 0, "Request must be one message part");
        } else {
            try {
                ipc_tools::Message request(*payload);
                std::lock_guard<std::mutex> lock(m_state_mutex);
                entry = RequestHandlers::describe(request);
                reply = m_injector.answer(m_handlers, request, entry);
            } catch (const std::exception& e) {
                // Nothing a client sends may stop the server; an allocation failure for an
                // absurd read, say, becomes a refusal of that one request.
                reply = SimReply::simple(ipc_tools::BAD_REQUEST, 0,
                                         std::string("Request could not be handled: ") + e.what());
            }
            entry.size_bytes = payload->size();
        }
        entry.received = received;
        entry.reply = reply.send ? reply.type : ipc_tools::UNSET;
        if (m_options.record_requests) {
            m_log.append(std::move(entry));
        }
        return reply;
    }

    const SimServerOptions& m_options;
    RequestLog& m_log;
    mutable std::mutex m_state_mutex;  // guards the handlers and the injector
    RequestHandlers m_handlers;
    FaultInjector m_injector;
    SimTransport m_transport;
};

// ---------------------------------------------------------------------------------------

SimServer::SimServer(SimServerOptions options)
    : m_options(std::move(options)), m_impl(std::make_unique<Impl>(m_options, m_faults, m_log)) {}

SimServer::~SimServer() {
    stop();
}

void SimServer::start(const std::string& endpoint) {
    std::lock_guard<std::mutex> lock(m_control_mutex);
    if (m_thread.joinable()) {
        throw std::logic_error("SimServer already running");
    }
    std::string bind_to = endpoint;
    if (bind_to.empty()) {
        bind_to = m_endpoint.empty() ? "tcp://127.0.0.1:*" : m_endpoint;
    }
    m_endpoint = m_impl->transport().open(bind_to);
    m_bind_endpoint = bind_to;
    m_impl->with_handlers([&](RequestHandlers& h) { h.set_endpoint(m_endpoint); });
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void SimServer::stop() {
    // The serving thread never takes m_control_mutex, so joining under it cannot deadlock;
    // holding it keeps a concurrent start() from reopening the socket mid-stop.
    std::lock_guard<std::mutex> lock(m_control_mutex);
    if (!m_thread.joinable()) {
        return;
    }
    m_stop = true;
    m_thread.join();
    m_impl->transport().close();
}

bool SimServer::running() const {
    std::lock_guard<std::mutex> lock(m_control_mutex);
    return m_thread.joinable();
}

void SimServer::run() {
    while (!m_stop) {
        try {
            m_impl->transport().poll_once();
        } catch (const zmq::error_t& e) {
            // An interrupted poll is retried; any other socket failure ends serving rather
            // than terminating the test process from this thread.
            if (e.num() != EINTR) {
                std::fprintf(stderr, "plinx_testing::SimServer stops serving: %s\n", e.what());
                return;
            }
        }
    }
}

std::string SimServer::endpoint() const {
    std::lock_guard<std::mutex> lock(m_control_mutex);
    return m_endpoint;
}

std::string SimServer::address() const {
    const std::string bound = endpoint();
    const std::string tcp = "tcp://";
    if (bound.compare(0, tcp.size(), tcp) == 0) {
        return bound.substr(tcp.size());
    }
    return bound;
}

void SimServer::restart() {
    m_impl->with_handlers([](RequestHandlers& h) { h.forget_everything(); });
}
void SimServer::set_max_reads_per_client(size_t max_reads) {
    m_impl->with_handlers([&](RequestHandlers& h) { h.set_max_reads(max_reads); });
}
void SimServer::set_called_blocks_per_read(uint32_t blocks) {
    m_impl->with_handlers([&](RequestHandlers& h) { h.set_blocks(blocks); });
}
void SimServer::set_loading_replies(unsigned replies) {
    m_impl->with_handlers([&](RequestHandlers& h) { h.set_loading_replies(replies); });
}
std::vector<std::string> SimServer::connection_ids() const {
    return m_impl->with_handlers([](const RequestHandlers& h) { return h.connection_ids(); });
}
uint64_t SimServer::reads_in() const {
    return m_impl->with_handlers([](const RequestHandlers& h) { return h.reads_in(); });
}
uint64_t SimServer::reads_out() const {
    return m_impl->with_handlers([](const RequestHandlers& h) { return h.reads_out(); });
}
std::optional<CalledRead> SimServer::returned_read(uint32_t read_tag) const {
    return m_impl->with_handlers(
        [&](const RequestHandlers& h) { return h.returned_read(read_tag); });
}

CallContext SimServer::context(const std::string& config_name, uint32_t flags,
                               const std::string& barcode_kits, const std::string& index,
                               const std::string& bed) const {
    return make_call_context(m_options, config_name, flags, barcode_kits, index, bed);
}

CallContext make_call_context(const SimServerOptions& options, const std::string& config_name,
                              uint32_t flags, const std::string& barcode_kits,
                              const std::string& index, const std::string& bed) {
    CallContext context;
    const auto config = std::find_if(options.configs.begin(), options.configs.end(),
                                     [&](const ModelConfig& c) { return c.name == config_name; });
    if (config == options.configs.end()) {
        throw std::invalid_argument("unknown config: " + config_name);
    }
    context.config = *config;
    for (const std::string& kit_name : split_kit_list(barcode_kits)) {
        const auto kit =
            std::find_if(options.barcode_kits.begin(), options.barcode_kits.end(),
                         [&](const OfferedBarcodeKit& k) { return k.kit_name == kit_name; });
        if (kit == options.barcode_kits.end()) {
            throw std::invalid_argument("unknown barcode kit: " + kit_name);
        }
        context.barcode_kits.push_back(*kit);
    }
    context.alignment_index = index;
    context.bed_file = index.empty() ? std::string() : bed;
    context.disable_events = (flags & 1) != 0;
    context.pull_state_data = (flags & 2) != 0;
    return context;
}

}  // namespace plinx_testing
