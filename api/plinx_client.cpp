/*
 * PlinxClient is a thin facade: each instance method forwards to its PlinxClientImpl, which holds
 * the parameters, the engine and the handler slot, and returns the impl's answer unchanged. Every
 * setter is accepted only while the client reads disconnected and answers already_connected
 * otherwise, so configuration belongs before connect. Connect builds the engine from those
 * parameters; pass_read and get_completed_reads work with it; finish or disconnect then stop it.
 * The version queries are static and need no client.
 */
#include "plinx/plinx_client.h"

#include "api/plinx_build_id.h"
#include "api/plinx_client_impl.h"

#include <utility>

namespace plinx {

// The impl registers itself with the diagnostics registry as its last step, so get_internal_state
// can report this client from construction on.
PlinxClient::PlinxClient(std::string address, std::string config_name)
    : m_impl(std::make_unique<PlinxClientImpl>(std::move(address), std::move(config_name))) {}

// Defaulted here, where PlinxClientImpl is complete; the impl's destructor unregisters the client
// and closes the engines, joining notifier threads that may still be running the state change
// handler.
PlinxClient::~PlinxClient() = default;

Result PlinxClient::connect() {
    return m_impl->connect();
}

ConnectionStatus PlinxClient::get_status() const {
    return m_impl->get_status();
}

std::string PlinxClient::get_error_message() const {
    return m_impl->get_error_message();
}

// The impl caps timeout_s at MAX_WAIT_S; not_ready means the wait ended with the client
// disconnected and reads still outstanding, failed that it ended in any other state.
Result PlinxClient::finish(std::size_t timeout_s) {
    return m_impl->finish(timeout_s);
}

Result PlinxClient::disconnect() {
    return m_impl->disconnect();
}

Result PlinxClient::get_basecalling_config(wemb::data_wrappers::Metadata& config) const {
    return m_impl->get_basecalling_config(config);
}

Result PlinxClient::get_alignment_sam_header(std::string& header) const {
    return m_impl->get_alignment_sam_header(header);
}

std::string PlinxClient::get_internal_state() const {
    return m_impl->get_internal_state();
}

// The block size, priority and default wait are copied from the parameters under their lock; the
// engine current at the call serves it throughout, and with no engine the answer is
// not_accepting_reads.
PassReadResult PlinxClient::pass_read(Read& read, std::uint64_t wait_ms) {
    return m_impl->pass_read(read, wait_ms);
}

void PlinxClient::get_completed_reads(std::list<Read>& reads) {
    m_impl->get_completed_reads(reads);
}

// Needs no connection: the impl hands the read straight to ReadTraffic's static check.
bool PlinxClient::validate_read(const Read& read, std::string& message) const {
    return m_impl->validate_read(read, message);
}

Result PlinxClient::set_priority(Read::Priority priority) {
    return m_impl->set_priority(priority);
}

Result PlinxClient::set_connection_timeout_ms(std::uint32_t timeout_ms) {
    return m_impl->set_connection_timeout_ms(timeout_ms);
}

Result PlinxClient::set_timeout(std::uint32_t timeout_ms) {
    return m_impl->set_timeout(timeout_ms);
}

Result PlinxClient::set_server_file_load_timeout(std::uint32_t timeout_s) {
    return m_impl->set_server_file_load_timeout(timeout_s);
}

Result PlinxClient::set_reconnect_timeout(std::uint32_t timeout_s) {
    return m_impl->set_reconnect_timeout(timeout_s);
}

Result PlinxClient::set_default_pass_read_timeout_ms(std::uint64_t timeout_ms) {
    return m_impl->set_default_pass_read_timeout_ms(timeout_ms);
}

// A block size of 0 is refused with failed even while disconnected, as is a queue of 0 in
// set_max_reads_queued.
Result PlinxClient::set_block_size(std::uint64_t block_size) {
    return m_impl->set_block_size(block_size);
}

Result PlinxClient::set_max_reads_queued(std::uint64_t max_reads) {
    return m_impl->set_max_reads_queued(max_reads);
}

Result PlinxClient::set_move_and_trace_enabled(bool enabled) {
    return m_impl->set_move_and_trace_enabled(enabled);
}

Result PlinxClient::set_state_data_enabled(bool enabled) {
    return m_impl->set_state_data_enabled(enabled);
}

Result PlinxClient::set_name(std::string name) {
    return m_impl->set_name(std::move(name));
}

Result PlinxClient::set_barcode_kits(const std::string& kits) {
    return m_impl->set_barcode_kits(kits);
}

Result PlinxClient::set_alignment_index_file(const std::string& file,
                                             const std::string& alignment_type) {
    return m_impl->set_alignment_index_file(file, alignment_type);
}

Result PlinxClient::set_bed_file(const std::string& file) {
    return m_impl->set_bed_file(file);
}

Result PlinxClient::set_require_barcodes_both_ends(bool required) {
    return m_impl->set_require_barcodes_both_ends(required);
}

Result PlinxClient::set_detect_mid_strand_barcodes(bool detect) {
    return m_impl->set_detect_mid_strand_barcodes(detect);
}

Result PlinxClient::set_detect_mid_strand_adapter(bool detect) {
    return m_impl->set_detect_mid_strand_adapter(detect);
}

Result PlinxClient::set_barcode_trimming_enabled(bool enabled) {
    return m_impl->set_barcode_trimming_enabled(enabled);
}

// NaN or infinite scores are refused with failed. The first front score also becomes the rear
// score unless a rear score is already set; later front scores leave the rear score as it is.
Result PlinxClient::set_min_score_front_barcodes(float score) {
    return m_impl->set_min_score_front_barcodes(score);
}

Result PlinxClient::set_min_score_rear_barcodes(float score) {
    return m_impl->set_min_score_rear_barcodes(score);
}

Result PlinxClient::set_min_score_masks(float score) {
    return m_impl->set_min_score_masks(score);
}

Result PlinxClient::set_min_score_mid_barcodes(float score) {
    return m_impl->set_min_score_mid_barcodes(score);
}

Result PlinxClient::set_lamp_kit(const std::string& kit) {
    return m_impl->set_lamp_kit(kit);
}

Result PlinxClient::set_min_score_lamp_barcodes(float score) {
    return m_impl->set_min_score_lamp_barcodes(score);
}

Result PlinxClient::set_min_score_lamp_masks(float score) {
    return m_impl->set_min_score_lamp_masks(score);
}

Result PlinxClient::set_min_score_lamp_targets(float score) {
    return m_impl->set_min_score_lamp_targets(score);
}

Result PlinxClient::set_additional_context_bases(std::uint64_t bases) {
    return m_impl->set_additional_context_bases(bases);
}

Result PlinxClient::set_min_length_lamp_contexts(std::uint64_t length) {
    return m_impl->set_min_length_lamp_contexts(length);
}

Result PlinxClient::set_min_length_lamp_targets(std::uint64_t length) {
    return m_impl->set_min_length_lamp_targets(length);
}

// Stored in a slot shared with each engine's bridge. Connect adds a bridge only if a handler is
// set at that moment, and exceptions thrown by the handler are logged, not passed on.
Result PlinxClient::set_state_change_handler(StateChangeHandler handler) {
    return m_impl->set_state_change_handler(std::move(handler));
}

Result PlinxClient::set_callback_function(StartCallback callback) {
    return m_impl->set_callback_function(callback);
}

// The text of the three build numbers gets "+" and the build identifier appended.
VersionTag PlinxClient::get_software_version() {
    VersionTag version(PLINX_VERSION_MAJOR, PLINX_VERSION_MINOR, PLINX_VERSION_PATCH);
    version.text += "+";
    version.text += PLINX_BUILD_ID;
    return version;
}

// Fixed numbers, independent of the build macros used for the software version.
VersionTag PlinxClient::get_api_version() {
    return VersionTag(5, 0, 0);
}

VersionTag PlinxClient::get_protocol_version() {
    return VersionTag(7, 0, 0);
}

VersionTag PlinxClient::get_data_wrappers_version() {
    return VersionTag(1, 0, 0);
}

}  // namespace plinx
