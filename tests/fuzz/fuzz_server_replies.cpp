// The server's replies of the registration conversation and of the static queries, each
// reply read by every reader that could receive it. The first input byte chooses raw reply
// bytes or a lists/statistics reply built from the input, whose entries may share texts.
//
// Invariants: the readers fail only in their documented ways (a refusal with its reason,
// InvalidResponse, the naming functions' out_of_range/invalid_argument), a refusal leaves
// the outputs untouched, and what a reply is turned into is bounded by its bytes.

#include "api/kit_definition_impl.h"
#include "api/server_information.h"
#include "client_engine/connection_protocol.h"
#include "client_engine/server_proxy.h"
#include "ipc/ipc_exceptions.h"
#include "tests/fuzz/fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fb = flatbuffers;
namespace proxy = basecall_service::server_proxy;
namespace registration = basecall_service::registration_reply;
using basecall_service::ConnectionError;
using basecall_service::ErrorState;

// The structured builder offers these same texts, so the readers' accepting paths can be reached
// and not only their refusals.
const std::string CONFIG_NAME = "dna_r9.4.1_450bps_fast";
const std::string INDEX_NAME = "/data/ref.mmi";

// What a reader may make of a reply: this many bytes per reply byte, plus a fixed allowance.
constexpr std::uint64_t BYTES_PER_REPLY_BYTE = 16;
// For a 100-byte reply the allowance is 65536 + 16×100 = 67136 bytes.
constexpr std::uint64_t BYTES_PER_REPLY = 64 * 1024;

std::uint64_t allowance(const ipc_tools::Message& reply) {
    return BYTES_PER_REPLY + BYTES_PER_REPLY_BYTE * reply.size();
}

// Runs every registration reader on the same reply. Each output starts as "before" so a refusal
// can be shown to leave it untouched, and the error is reset so each check sees only its own
// reader's reason.
void check_registration_readers(ipc_tools::Message& reply) {
    for (const auto request :
         {ipc_tools::LOAD_CONFIG, ipc_tools::LOAD_INDEX, ipc_tools::LOAD_BED}) {
        ErrorState error;
        // Tried as the reply to each of the three load requests. A refused outcome must come with
        // an error code, and any other outcome must come without one.
        const auto outcome = registration::read_load_reply(request, reply, error);
        PLINX_FUZZ_CHECK((outcome == registration::LoadOutcome::refused) ==
                             (error.code != ConnectionError::no_error),
                         "a load reply is refused exactly when it gives a reason");
    }

    interfaces::ConfigDetails details;
    details.config_name = "before";
    ErrorState error;
    if (registration::read_config_details(reply, CONFIG_NAME, details, error)) {
        PLINX_FUZZ_CHECK(error.code == ConnectionError::no_error, "accepted without error");
        // An accepted reply must name the configuration that was asked for and give a nonzero
        // stride.
        PLINX_FUZZ_CHECK(details.config_name == CONFIG_NAME && details.model_stride != 0,
                         "accepted details name the configuration and a model stride");
        PLINX_FUZZ_CHECK(details.model_type.size() <= reply.size(), "model type within reply");
    } else {
        PLINX_FUZZ_CHECK(error.code != ConnectionError::no_error, "a refusal gives its reason");
        PLINX_FUZZ_CHECK(details.config_name == "before", "a refusal leaves the details");
    }

    std::string header = "before";
    error = ErrorState{};
    if (registration::read_alignment_file_header(reply, INDEX_NAME, header, error)) {
        PLINX_FUZZ_CHECK(header.size() <= reply.size(), "header within reply");
    } else {
        PLINX_FUZZ_CHECK(error.code != ConnectionError::no_error && header == "before",
                         "a refused header leaves the old one");
    }

    ipc_tools::ConnectionInfo info;
    // The connect reader receives the connection info with the same configuration name that the
    // other readers look for.
    info.config_name = CONFIG_NAME;
    std::string connection_id = "before";
    error = ErrorState{};
    if (registration::read_connect_reply(reply, info, connection_id, error)) {
        PLINX_FUZZ_CHECK(!connection_id.empty() && connection_id.size() <= reply.size(),
                         "a connection id is not empty and within the reply");
    } else {
        PLINX_FUZZ_CHECK(error.code != ConnectionError::no_error && connection_id == "before",
                         "a refused registration keeps no id");
    }
}

// The names a host asks the kits for, as the public query hands them out.
// The first kits are enough: every entry of a long list is the same kind of record.
constexpr std::size_t KITS_NAMED = 16;

// Names barcodes from at most 16 kits. out_of_range and invalid_argument are the documented
// failures and are ignored, while any other exception escapes to the fuzzer as a crash.
void name_barcodes(const std::vector<proxy::BarcodeKit>& kits) {
    for (std::size_t i = 0; i < kits.size() && i < KITS_NAMED; ++i) {
        const auto& kit = kits[i];
        const auto definition = plinx::server_query::create_barcode_kit_definition(kit);
        // first_index - 1 would overflow at INT_MIN, so INT_MAX is tried there instead.
        const int below = kit.first_index == INT_MIN ? INT_MAX : kit.first_index - 1;
        // Tries the first and last index, 12, and one below the first, always with the kit's first
        // inner index.
        for (const int outer : {kit.first_index, kit.last_index, 12, below}) {
            try {
                const std::string name =
                    definition.generate_barcode_name(outer, kit.first_inner_index);
                PLINX_FUZZ_CHECK(name.size() <= kit.barcode_name_format.size() + 256,
                                 "a barcode name is bounded by its format");
            } catch (const std::out_of_range&) {
            } catch (const std::invalid_argument&) {
            }
        }
    }
}

// The same check as for barcode kits, but only at the first and last index.
void name_lamp_barcodes(const std::vector<proxy::LampKit>& kits) {
    for (std::size_t i = 0; i < kits.size() && i < KITS_NAMED; ++i) {
        const auto& kit = kits[i];
        const auto definition = plinx::server_query::create_lamp_kit_definition(kit);
        for (const int number : {kit.first_index, kit.last_index}) {
            try {
                const std::string name = definition.generate_barcode_name(number);
                PLINX_FUZZ_CHECK(name.size() <= kit.barcode_name_format.size() + 256,
                                 "a LAMP barcode name is bounded by its format");
            } catch (const std::out_of_range&) {
            } catch (const std::invalid_argument&) {
            }
        }
    }
}

// Every reader is tried on every reply, whatever its type. InvalidResponse is their refusal and is
// ignored. Sizes are estimated as each record's own size plus its string lengths and are compared
// with the allowance.
void check_query_readers(ipc_tools::Message& reply) {
    try {
        const auto kits = proxy::extract_barcoding_arrangements(reply);
        std::uint64_t bytes = 0;
        for (const auto& kit : kits) {
            bytes += sizeof(kit) + kit.kit_name.size() + kit.barcode_name_format.size();
        }
        PLINX_FUZZ_CHECK(bytes <= allowance(reply), "barcode kits of " + std::to_string(bytes) +
                                                        " bytes from a reply of " +
                                                        std::to_string(reply.size()));
        name_barcodes(kits);
    } catch (const ipc_tools::InvalidResponse&) {
    }
    try {
        const auto kits = proxy::extract_lamp_arrangements(reply);
        std::uint64_t bytes = 0;
        for (const auto& kit : kits) {
            bytes += sizeof(kit) + kit.kit_name.size() + kit.barcode_name_format.size();
            for (const auto& target : kit.targets) {
                bytes += sizeof(target) + target.size();
            }
        }
        PLINX_FUZZ_CHECK(bytes <= allowance(reply), "LAMP kits of " + std::to_string(bytes) +
                                                        " bytes from a reply of " +
                                                        std::to_string(reply.size()));
        name_lamp_barcodes(kits);
    } catch (const ipc_tools::InvalidResponse&) {
    }
    if (reply.type == ipc_tools::RETURN_STATISTICS) {
        // content_as_ServerStats gives null when the payload is of another type, so a mislabelled
        // reply is skipped.
        const auto* stats = reply.get_message_data()->content_as_ServerStats();
        if (stats != nullptr) {
            try {
                const auto record = proxy::get_stats_from_message(*stats);
                PLINX_FUZZ_CHECK(record.client_statistics.size() * sizeof(proxy::ClientStats) <=
                                     allowance(reply),
                                 "client statistics bounded by the reply");
            } catch (const ipc_tools::InvalidResponse&) {
            }
        }
    }
    if (reply.type == ipc_tools::RETURN_STATE) {
        const auto* payload = reply.get_message_data()->content_as_SimpleReplyData();
        if (payload != nullptr && payload->text() != nullptr) {
            // runtime_error is how extract_server_information refuses a text.
            try {
                const std::string information =
                    plinx::server_query::extract_server_information(payload->text()->str());
                PLINX_FUZZ_CHECK(information.size() <= allowance(reply),
                                 "server information bounded by the reply");
            } catch (const std::runtime_error&) {
            }
        }
    }
}

// A lists or statistics reply whose entries may point at the same texts and tables.
std::string build_structured(FuzzedDataProvider& in) {
    // Makes three texts from the input, each with equal chance up to 16 or up to 4096 characters
    // and either random or all 'k', then adds the two names the readers look for and a format.
    fb::FlatBufferBuilder fbb;
    std::vector<fb::Offset<fb::String>> texts;
    for (int i = 0; i < 3; ++i) {
        const std::size_t n = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 16)
                                               : in.ConsumeIntegralInRange<std::size_t>(0, 4096);
        texts.push_back(fbb.CreateString(in.ConsumeBool() ? in.ConsumeRandomLengthString(n)
                                                          : std::string(n, 'k')));
    }
    texts.push_back(fbb.CreateString(CONFIG_NAME));
    texts.push_back(fbb.CreateString(INDEX_NAME));
    texts.push_back(fbb.CreateString("barcode%02i"));
    // Gives a null offset when the draw is 0 out of 0..15 (1 in 16); otherwise one of the six
    // shared texts, so many fields can point at one string.
    const auto text = [&]() {
        return in.ConsumeIntegralInRange<int>(0, 15) == 0
                   ? fb::Offset<fb::String>()
                   : texts[in.ConsumeIntegralInRange<std::size_t>(0, texts.size() - 1)];
    };
    // Lists of up to 4096 entries, and as many targets per LAMP kit: entries that share one
    // table, or one vector of targets, must cost the message layer and the readers no more
    // than the reply's size allows.
    constexpr std::size_t MOST_ENTRIES = std::size_t{1} << 12;
    // With equal chance a short list of 0..4 entries, or one of up to 4096.
    const auto entries = [&]() {
        return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 4)
                                : in.ConsumeIntegralInRange<std::size_t>(0, MOST_ENTRIES);
    };
    // Repeats one offset, so every entry refers to the same table. A 4096-entry list then adds
    // only a vector of offsets to the buffer, while a reader that copies each entry does 4096
    // times the work.
    const auto repeat = [&](auto table) {
        std::vector<decltype(table)> list(entries(), table);
        return fbb.CreateVector(list);
    };

    const plinx_ipc::ProtocolVersion version(7, 0, 0);
    // A draw of 0 out of 0..3 (1 in 4) builds a statistics reply; every other draw builds a lists
    // reply.
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        const auto client = plinx_ipc::CreateClientStatsData(fbb, 1, 2);
        const auto stats = plinx_ipc::CreateServerStats(fbb, 1, 2, 3, 4, repeat(client));
        fbb.Finish(plinx_ipc::CreateMessageData(
                       fbb, &version, 0, plinx_ipc::MessageContent_ServerStats, stats.Union()),
                   plinx_ipc::MessageDataIdentifier());
    } else {
        const auto config = plinx_ipc::CreateConfigData(
            fbb, 0, 1, 1, 0, in.ConsumeIntegralInRange<std::uint32_t>(0, 2), 1, text(), text());
        const auto index = plinx_ipc::CreateIndexData(fbb, text(), text());
        const auto kit = plinx_ipc::CreateBarcodeKitDefinition(
            fbb, text(), in.ConsumeBool(), in.ConsumeBool(), in.ConsumeBool(),
            in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegral<std::uint32_t>(),
            in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegral<std::uint32_t>(), text());
        // One text offset, possibly null, is repeated for every target, up to 4096 times.
        std::vector<fb::Offset<fb::String>> target_list(
            in.ConsumeIntegralInRange<std::size_t>(0, MOST_ENTRIES), text());
        const auto targets = fbb.CreateVector(target_list);
        const auto lamp = plinx_ipc::CreateLampKitDefinition(
            fbb, text(), in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegral<std::uint32_t>(),
            text(), targets);
        // All four lists repeat a single table each, with independent lengths.
        const auto lists = plinx_ipc::CreateServerListsData(fbb, repeat(config), repeat(index),
                                                            repeat(kit), repeat(lamp));
        fbb.Finish(plinx_ipc::CreateMessageData(
                       fbb, &version, 0, plinx_ipc::MessageContent_ServerListsData, lists.Union()),
                   plinx_ipc::MessageDataIdentifier());
    }
    // Copies the finished buffer out, since the builder owns its memory.
    return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plinx_fuzz::quiet_logging();
    return 0;
}

// Empty input is ignored. A first byte divisible by 4 (such as 0x00 or 0x04) builds a structured
// reply from the rest of the input; any other first byte passes the rest through as raw reply
// bytes. Both groups of readers then run on the same reply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    ipc_tools::Message reply;
    if (data[0] % 4 == 0) {
        FuzzedDataProvider in(data + 1, size - 1);
        reply = plinx_fuzz::receive(build_structured(in));
    } else {
        reply = plinx_fuzz::receive(data + 1, size - 1);
    }
    check_registration_readers(reply);
    check_query_readers(reply);
    return 0;
}
