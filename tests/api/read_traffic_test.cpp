// Passing reads, validating them and collecting the called ones, against the simulated
// server; results are checked against the server's own oracle.

#include "tests/api/api_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <list>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using api_test::FAST_CONFIG;
using plinx::PassReadResult;
using plinx::PlinxClient;
using plinx::Read;
using plinx::Result;
using plinx_testing::Fault;
using namespace std::chrono_literals;

// ---- validate_read -----------------------------------------------------------------------

struct ValidateCase {
    // Serves both as the printed case name and as the generated test name, so it must be a valid
    // gtest name: letters, digits and underscores.
    const char* name;
    std::function<void(Read&)> change;  // applied to a complete read
    bool valid;
    const char* message;  // expected message; for a valid read the caller's is kept
};

// Lets gtest print a case by its name instead of by the bytes of the struct.
void PrintTo(const ValidateCase& c, std::ostream* os) {
    *os << c.name;
}

class ValidateRead : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateRead, MessageTable) {
    const ValidateCase& c = GetParam();
    // No connect is made, because validation is checked here without a server.
    PlinxClient client("5555", FAST_CONFIG);
    // The "complete" case shows that this read is valid as made; each other case breaks one part
    // of it.
    Read read = api_test::make_read(1, 100);
    c.change(read);
    std::string message = "caller's text";
    EXPECT_EQ(client.validate_read(read, message), c.valid);
    EXPECT_EQ(message, c.message);
}

// The messages list each missing field after one shared prefix, in the order raw_data, read_id,
// daq_offset, daq_scaling. A read_id of the wrong type counts as present, and a moved-from read
// gets a message rather than an exception.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateRead,
    ::testing::Values(
        ValidateCase{"complete", [](Read&) {}, true, "caller's text"},
        ValidateCase{"empty", [](Read& r) { r.clear(); }, false,
                     "Missing data in ReadHolder object: raw_data dataset not found. "
                     "read_id metadata field not found. daq_offset field not found. "
                     "daq_scaling metadata field not found."},
        ValidateCase{"no_daq_offset", [](Read& r) { r.get_metadata().remove("daq_offset"); }, false,
                     "Missing data in ReadHolder object: daq_offset field not found."},
        ValidateCase{"no_raw_data", [](Read& r) { r.get_datasets().erase(dataset::raw_data); },
                     false, "Missing data in ReadHolder object: raw_data dataset not found."},
        ValidateCase{"wrongly_typed_read_id_is_present",
                     [](Read& r) { r.get_metadata().insert("read_id", 17); }, true,
                     "caller's text"},
        ValidateCase{"read_tag_wider_than_32_bits", [](Read& r) { r.set_read_tag(0x100000000ull); },
                     false, "Missing data in ReadHolder object: read_tag does not fit in 32 bits."},
        ValidateCase{"moved_from", [](Read& r) { Read taken(std::move(r)); }, false,
                     "Missing data in ReadHolder object: no read holder (the record was "
                     "moved from)."}),
    [](const ::testing::TestParamInfo<ValidateCase>& info) { return info.param.name; });

// Before connect, the client answers not_accepting_reads without validating: even an empty read
// gets that answer, and a complete read gets no duration added.
TEST(PassReadWithoutEngine, NotAcceptingReadsAndTheReadIsNotLookedAt) {
    PlinxClient client("5555", FAST_CONFIG);
    Read empty;
    EXPECT_EQ(client.pass_read(empty, 0), PassReadResult::not_accepting_reads);
    Read read = api_test::make_read(3, 500);
    EXPECT_EQ(client.pass_read(read, 0), PassReadResult::not_accepting_reads);
    // pass_read adds duration to a read it works on, as the queue-full test shows, so its absence
    // shows this read was not touched.
    EXPECT_FALSE(read.get_metadata().exists("duration"));
    std::list<Read> reads;
    client.get_completed_reads(reads);
    EXPECT_TRUE(reads.empty());
}

class ReadTraffic : public api_test::SimServerTest {
protected:
    // Collects until n reads are back (bounded); the engine keeps pulling meanwhile.
    std::list<Read> collect(PlinxClient& client, std::size_t n) {
        // A fresh list, so the size counts only reads collected here.
        std::list<Read> reads;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Loops until n reads are back or 10 s have passed. Between polls it waits up to 50 ms for
        // the server to log one more GET_FIRST_CALLED_BLOCK, so each retry follows a new pull
        // instead of spinning.
        while (reads.size() < n && std::chrono::steady_clock::now() < deadline) {
            client.get_completed_reads(reads);
            if (reads.size() < n) {
                server.log().wait_for_count(
                    ipc_tools::GET_FIRST_CALLED_BLOCK,
                    server.log().count(ipc_tools::GET_FIRST_CALLED_BLOCK) + 1, 50ms);
            }
        }
        // May hold fewer than n reads when the deadline passed; callers assert on the size.
        return reads;
    }
};

// Returns the called sequence, or an empty string when the dataset is missing or holds no string.
// The tests use this to tell called reads from uncalled ones.
std::string sequence_of(const Read& read) {
    const auto it = read.get_datasets().find(dataset::sequence);
    return it == read.get_datasets().end() || it->second.str == nullptr ? std::string()
                                                                        : *it->second.str;
}

// Six reads of 1000 + 250 × tag samples, so 1250 to 2500, are passed at high priority. After
// finish, each is compared with fake_basecall's result for the same signal and server context.
TEST_F(ReadTraffic, PassedReadsComeBackCalledAsTheServerCalledThem) {
    auto client = make_client();
    client->set_priority(plinx::Read::Priority::HIGH_PRIORITY);
    ASSERT_EQ(client->connect(), Result::success);
    std::map<std::uint32_t, std::vector<std::int16_t>> signals;
    for (std::uint32_t tag = 1; tag <= 6; ++tag) {
        const std::size_t samples = 1000 + 250 * tag;
        Read read = api_test::make_read(tag, samples);
        signals[tag] = api_test::make_signal(samples, tag);
        ASSERT_EQ(client->pass_read(read, 1000), PassReadResult::success);
        // The accepted read's contents moved into the engine.
        EXPECT_EQ(read.get_read_tag(), 0u);
        EXPECT_TRUE(read.get_metadata().empty());
        EXPECT_TRUE(read.get_datasets().empty());
    }
    // After a successful finish, all six called reads are collectable in a single call, with no
    // polling.
    ASSERT_EQ(client->finish(10), Result::success);

    std::list<Read> reads;
    client->get_completed_reads(reads);
    ASSERT_EQ(reads.size(), 6u);
    // flags bit 0: move and trace data are off by default.
    const auto context = server.context(FAST_CONFIG, 1);
    for (const Read& read : reads) {
        // Tags run from 1 to 6, so the narrowing cast loses nothing.
        const auto tag = static_cast<std::uint32_t>(read.get_read_tag());
        ASSERT_EQ(signals.count(tag), 1u) << tag;
        const auto expected = plinx_testing::fake_basecall(
            api_test::raw_read_of(tag, "read_" + std::to_string(tag), signals[tag]), context);
        EXPECT_EQ(read.get_by_name("read_id"), expected.read_id);
        EXPECT_EQ(sequence_of(read), expected.sequence) << tag;
        EXPECT_EQ(read.get_priority(), plinx::Read::Priority::HIGH_PRIORITY);
        // duration is set to the sample count and model_stride to 5.
        EXPECT_EQ(read.get_metadata().get_value<unsigned long>("duration"), signals[tag].size());
        EXPECT_EQ(read.get_metadata().get_value<unsigned long>("model_stride"), 5u);
        // raw_data comes back alongside the call results.
        EXPECT_TRUE(read.get_datasets().count(dataset::raw_data));
        EXPECT_FALSE(read.get_datasets().count(dataset::movement)) << "move data is off";
    }
    // A read is handed out once.
    std::list<Read> again;
    client->get_completed_reads(again);
    EXPECT_TRUE(again.empty());
}

// get_completed_reads appends, so reads already in the list stay in front. The order of the two
// completed reads is not fixed, so the third element is checked only against the smallest tag
// passed.
TEST_F(ReadTraffic, CompletedReadsAreAppendedBehindWhatTheListHolds) {
    auto client = make_client();
    ASSERT_EQ(client->connect(), Result::success);
    for (std::uint32_t tag = 10; tag < 12; ++tag) {
        Read read = api_test::make_read(tag, 1500);
        ASSERT_EQ(client->pass_read(read, 1000), PassReadResult::success);
    }
    ASSERT_EQ(client->finish(10), Result::success);
    std::list<Read> reads;
    reads.push_back(api_test::make_read(901, 10));
    reads.push_back(api_test::make_read(902, 10));
    client->get_completed_reads(reads);  // after finish: still handed out
    ASSERT_EQ(reads.size(), 4u);
    auto it = reads.begin();
    EXPECT_EQ((it++)->get_read_tag(), 901u);
    EXPECT_EQ((it++)->get_read_tag(), 902u);
    EXPECT_GE(it->get_read_tag(), 10u);
}

// 99 samples make 19 strides of 5, so the read is never sent as a raw block (the
// PASS_FIRST_RAW_BLOCK count stays 0). It is still accepted and handed back, without a sequence.
TEST_F(ReadTraffic, ShortReadIsAcceptedAndReturnedUncalled) {
    auto client = make_client();
    ASSERT_EQ(client->connect(), Result::success);
    Read read = api_test::make_read(5, 99);  // fewer than 20 strides of 5 samples
    ASSERT_EQ(client->pass_read(read, 0), PassReadResult::success);
    auto reads = collect(*client, 1);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads.front().get_read_tag(), 5u);
    EXPECT_FALSE(reads.front().get_datasets().count(dataset::sequence));
    EXPECT_EQ(server.log().count(ipc_tools::PASS_FIRST_RAW_BLOCK), 0u);
}

// A refused read is left as it was: no duration is added and its tag is kept.
TEST_F(ReadTraffic, BadReadsAreRefusedUntouched) {
    auto client = make_client();
    ASSERT_EQ(client->connect(), Result::success);

    Read no_scaling = api_test::make_read(1, 500);
    no_scaling.get_metadata().remove("daq_scaling");
    EXPECT_EQ(client->pass_read(no_scaling, 0), PassReadResult::bad_read);
    EXPECT_FALSE(no_scaling.get_metadata().exists("duration"));
    EXPECT_EQ(no_scaling.get_read_tag(), 1u);

    // 0x100000001 needs more than 32 bits, so validation refuses the read before any work on it.
    Read wide_tag = api_test::make_read(0x100000001ull, 500);
    EXPECT_EQ(client->pass_read(wide_tag, 0), PassReadResult::bad_read);
    EXPECT_FALSE(wide_tag.get_metadata().exists("duration"));

    // A moved-from read is answered bad_read instead of throwing.
    Read source = api_test::make_read(2, 500);
    Read taken(std::move(source));
    EXPECT_EQ(client->pass_read(source, 0), PassReadResult::bad_read);  // NOLINT
}

// A read_id stored as an int passes validation, because the field is present. The engine's lookup
// of it throws out_of_range, which pass_read lets through to the caller. A short read is accepted
// without meeting that throw.
TEST_F(ReadTraffic, WronglyTypedReadIdThrowsFromTheEngineUnlessTheReadIsShort) {
    auto client = make_client();
    ASSERT_EQ(client->connect(), Result::success);
    Read read = api_test::make_read(7, 500);
    read.get_metadata().insert("read_id", 12345);
    try {
        client->pass_read(read, 0);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "Key 'read_id' not found.");
    }
    // The read stays with the caller, completed by pass_read.
    EXPECT_EQ(read.get_read_tag(), 7u);
    // duration was already set to 500 before the throw, so the read stays with the caller
    // completed.
    EXPECT_EQ(read.get_metadata().get_value<unsigned long>("duration"), 500u);

    Read short_read = api_test::make_read(8, 50);
    short_read.get_metadata().insert("read_id", 12345);
    EXPECT_EQ(client->pass_read(short_read, 0), PassReadResult::success);
}

// ---- sizes a connected client needs -------------------------------------------------------

// A block of 0 strides carries no read and a queue of 0 takes none: a client set so would
// report itself connected and refuse every read. The setter refuses such a value and keeps
// the one set before, so the connected client passes reads.
struct SizeCase {
    const char* name;
    // Pointer to the setter under test; it is called with 1000 first and then with value.
    Result (PlinxClient::*set)(std::uint64_t);
    std::uint64_t value;
    Result expected;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

// Derives from ReadTraffic to reuse collect and the simulated server.
class SizeSetting : public ReadTraffic, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeSetting, ZeroIsRefusedAndTheConnectedClientStillTakesReads) {
    const SizeCase& c = GetParam();
    auto client = make_client();
    // Setting 1000 first gives a refused value a setting to leave in place.
    ASSERT_EQ(((*client).*c.set)(1000), Result::success);
    EXPECT_EQ(((*client).*c.set)(c.value), c.expected);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    // 5000 samples make the read long enough to be called, so a non-empty sequence shows that the
    // block and queue sizes in force carry reads.
    Read read = api_test::make_read(1, 5000);
    EXPECT_EQ(client->pass_read(read, 0), PassReadResult::success);
    const std::list<Read> reads = collect(*client, 1);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_FALSE(sequence_of(reads.front()).empty());
    EXPECT_EQ(client->get_status(), plinx::ConnectionStatus::connected);
    EXPECT_EQ(client->get_error_message(), "");
}

// The cases are 1 and the largest uint64 for the block size, and 1 for the queue, which must be
// accepted; 0 for either setter must be refused.
INSTANTIATE_TEST_SUITE_P(
    Values, SizeSetting,
    ::testing::Values(
        SizeCase{"BlockSizeZero", &PlinxClient::set_block_size, 0, Result::failed},
        SizeCase{"BlockSizeOne", &PlinxClient::set_block_size, 1, Result::success},
        SizeCase{"BlockSizeLargest", &PlinxClient::set_block_size,
                 std::numeric_limits<std::uint64_t>::max(), Result::success},
        SizeCase{"MaxReadsQueuedZero", &PlinxClient::set_max_reads_queued, 0, Result::failed},
        SizeCase{"MaxReadsQueuedOne", &PlinxClient::set_max_reads_queued, 1, Result::success}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// With a queue of one and the first read held by the delayed block, the second read gets
// queue_full. Even so, pass_read completes it: the non-numeric duration is replaced by 1200, and
// model_stride, the client's priority and the tag are set. Passing it again therefore needs no
// change.
TEST_F(ReadTraffic, FullQueueAnswersQueueFullAndLeavesTheReadCompleted) {
    // The first read stays queued while its first block waits for its reply.
    server.faults().add(Fault::delayed(ipc_tools::PASS_FIRST_RAW_BLOCK, 400ms));
    auto client = make_client();
    client->set_max_reads_queued(1);
    client->set_priority(plinx::Read::Priority::LOW_PRIORITY);
    ASSERT_EQ(client->connect(), Result::success);
    Read first = api_test::make_read(1, 1000);
    ASSERT_EQ(client->pass_read(first, 0), PassReadResult::success);

    Read second = api_test::make_read(2, 1200);
    second.get_metadata().insert("duration", std::string("not a number"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->pass_read(second, 0), PassReadResult::queue_full);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms) << "wait 0 checks once";
    EXPECT_EQ(second.get_metadata().get_value<unsigned long>("duration"), 1200u);
    EXPECT_EQ(second.get_metadata().get_value<unsigned long>("model_stride"), 5u);
    EXPECT_EQ(second.get_priority(), plinx::Read::Priority::LOW_PRIORITY);
    EXPECT_EQ(second.get_read_tag(), 2u);

    // Passed again unchanged once there is room.
    EXPECT_EQ(client->pass_read(second, 5000), PassReadResult::success);
    EXPECT_EQ(client->finish(10), Result::success);
    EXPECT_EQ(collect(*client, 2).size(), 2u);
}

// A wait of "for ever" (the largest value, as argument or as the client's default) must wait
// for room, not overflow the deadline and answer queue_full at once.
TEST_F(ReadTraffic, LargestWaitWaitsForRoom) {
    // The 150 ms delay on the first read's block keeps the one-place queue full, so both later
    // passes must really wait for room.
    server.faults().add(Fault::delayed(ipc_tools::PASS_FIRST_RAW_BLOCK, 150ms));
    auto client = make_client();
    client->set_max_reads_queued(1);
    // A wait of 0 uses this default, as the second pass below shows. Both that pass and the third,
    // with the explicit maximum, take the longest wait.
    client->set_default_pass_read_timeout_ms(std::numeric_limits<std::uint64_t>::max());
    ASSERT_EQ(client->connect(), Result::success);
    Read first = api_test::make_read(1, 1000);
    ASSERT_EQ(client->pass_read(first, 0), PassReadResult::success);
    Read second = api_test::make_read(2, 1000);
    EXPECT_EQ(client->pass_read(second, 0), PassReadResult::success) << "the default wait";
    Read third = api_test::make_read(3, 1000);
    EXPECT_EQ(client->pass_read(third, std::numeric_limits<std::uint64_t>::max()),
              PassReadResult::success);
    EXPECT_EQ(client->finish(10), Result::success);
    EXPECT_EQ(collect(*client, 3).size(), 3u);
}

// After finish(1) or disconnect, the status is disconnected and even a pass with a 200 ms wait is
// refused. The read keeps its tag and samples, and nothing is collected.
TEST_F(ReadTraffic, AfterFinishAndDisconnectTheEngineTakesNoReads) {
    const struct {
        const char* name;
        std::function<Result(PlinxClient&)> stop;
    } stops[] = {
        {"finish", [](PlinxClient& c) { return c.finish(1); }},
        {"disconnect", [](PlinxClient& c) { return c.disconnect(); }},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        auto client = make_client();
        ASSERT_EQ(client->connect(), Result::success);
        ASSERT_EQ(stop.stop(*client), Result::success);
        ASSERT_EQ(client->get_status(), plinx::ConnectionStatus::disconnected);
        Read read = api_test::make_read(1, 500);
        // Even with a wait: nothing is going to make room.
        EXPECT_EQ(client->pass_read(read, 200), PassReadResult::not_accepting_reads);
        EXPECT_EQ(read.get_read_tag(), 1u);
        EXPECT_TRUE(read.get_datasets().count(dataset::raw_data)) << "the read stays the host's";
        std::list<Read> reads;
        client->get_completed_reads(reads);
        EXPECT_TRUE(reads.empty());
    }
    // Counted over both loop passes: neither client sent a raw block.
    EXPECT_EQ(server.log().count(ipc_tools::PASS_FIRST_RAW_BLOCK), 0u);
}

// ---- nothing passed is lost when the client stops -----------------------------------------

// Checks that the reads are exactly the tags 1..n, each once, and how many came back called.
std::size_t expect_each_tag_once(const std::list<Read>& reads, std::size_t n) {
    // Counting per tag makes a duplicate show as a count above 1, and a stray tag raises the map's
    // size above n.
    std::map<std::uint64_t, int> seen;
    std::size_t called = 0;
    for (const Read& read : reads) {
        ++seen[read.get_read_tag()];
        if (!sequence_of(read).empty()) {
            ++called;
        } else {
            // Uncalled: the signal the host passed, intact.
            const auto tag = static_cast<std::uint32_t>(read.get_read_tag());
            // Compared with make_signal(1500 + tag, tag), the signal pass_reads gave that tag, so
            // this helper fits only reads passed by pass_reads.
            const auto& raw = read.get_datasets().at(dataset::raw_data);
            const auto* samples = raw.typed_data<std::int16_t>();
            EXPECT_EQ(api_test::make_signal(1500 + tag, tag),
                      std::vector<std::int16_t>(samples, samples + raw.size))
                << "read " << tag;
        }
    }
    EXPECT_EQ(seen.size(), n);
    for (std::uint64_t tag = 1; tag <= n; ++tag) {
        EXPECT_EQ(seen[tag], 1) << "read " << tag;
    }
    return called;
}

// Tag t gets 1500 + t samples, and a 2000 ms wait per read lets pass_read wait for queue room. A
// failed ASSERT here ends only this helper, not the calling test.
void pass_reads(PlinxClient& client, std::size_t n) {
    for (std::uint32_t tag = 1; tag <= n; ++tag) {
        Read read = api_test::make_read(tag, 1500 + tag);
        ASSERT_EQ(client.pass_read(read, 2000), PassReadResult::success);
    }
}

// The server takes a few reads and never returns them; the others wait in the client's queue.
class ReadsAtStop : public api_test::SimServerTest {
protected:
    static plinx_testing::SimServerOptions options() {
        plinx_testing::SimServerOptions options;
        // The server takes at most two reads from a client, so the others stay in the client's
        // queue.
        options.max_reads_per_client = 2;
        return options;
    }
    ReadsAtStop() : SimServerTest(options()) {}

    void SetUp() override {
        // The base SetUp runs first and starts the server before any fault is added.
        SimServerTest::SetUp();
        // This reply fault on GET_FIRST_CALLED_BLOCK with NONE_PENDING keeps the server from
        // handing back the reads it holds.
        server.faults().add(
            Fault::reply(ipc_tools::GET_FIRST_CALLED_BLOCK, ipc_tools::NONE_PENDING).repeat(0));
    }
};

// finish(1) gives up with not_ready. All six reads come back uncalled in one collection, and a
// second collection finds nothing.
TEST_F(ReadsAtStop, FinishWithReadsOutstandingHandsThemBackUncalledOnce) {
    auto client = make_client();
    ASSERT_EQ(client->connect(), Result::success);
    pass_reads(*client, 6);
    EXPECT_EQ(client->finish(1), Result::not_ready);
    std::list<Read> reads;
    client->get_completed_reads(reads);
    EXPECT_EQ(expect_each_tag_once(reads, 6), 0u);
    reads.clear();
    client->get_completed_reads(reads);
    EXPECT_TRUE(reads.empty());
}

TEST_F(ReadsAtStop, DisconnectWithReadsQueuedAndSubmittedHandsThemBack) {
    auto client = make_client();
    ASSERT_EQ(client->connect(), Result::success);
    pass_reads(*client, 5);
    // Waits until the server has taken its two reads, so the disconnect meets reads both submitted
    // and still queued.
    ASSERT_TRUE(server.log().wait_for_count(ipc_tools::PASS_FIRST_RAW_BLOCK, 2, 5s));
    EXPECT_EQ(client->disconnect(), Result::success);
    std::list<Read> reads;
    client->get_completed_reads(reads);
    EXPECT_EQ(expect_each_tag_once(reads, 5), 0u);
}

// Once the server holds its two reads, the dropped fault makes it silent. With reconnect timeout 1
// the client must reach error within 20 s, and all five reads, held or queued, come back uncalled.
TEST_F(ReadsAtStop, ServerSilentUntilTheWindowRunsOutHandsThemBack) {
    auto client = make_client();
    client->set_reconnect_timeout(1);
    ASSERT_EQ(client->connect(), Result::success);
    pass_reads(*client, 5);
    ASSERT_TRUE(server.log().wait_for_count(ipc_tools::PASS_FIRST_RAW_BLOCK, 2, 5s));
    server.faults().add(Fault::dropped(ipc_tools::UNSET).repeat(0));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (client->get_status() != plinx::ConnectionStatus::error &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(client->get_status(), plinx::ConnectionStatus::error);
    std::list<Read> reads;
    client->get_completed_reads(reads);
    EXPECT_EQ(expect_each_tag_once(reads, 5), 0u);
}

// ---- a pass_read waiting for room when the client stops or fails ------------------------

// Stops the client, or makes its connection fail, while another thread's pass_read waits for
// room; the client then ends in `end_status`.
struct StopWhileWaitingCase {
    const char* name;
    std::function<void(PlinxClient&, plinx_testing::SimServer&)> stop;
    plinx::ConnectionStatus end_status;
};

void PrintTo(const StopWhileWaitingCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds on ReadsAtStop, so the server keeps the first two reads and the one-place queue stays
// full.
class PassReadWaitingForRoom : public ReadsAtStop,
                               public ::testing::WithParamInterface<StopWhileWaitingCase> {};

// A caller woken from its wait by the end of intake must learn that no read will be taken
// any more; queue_full would invite it to pass the read again, for ever.
TEST_P(PassReadWaitingForRoom, IsAnsweredNotAcceptingReadsWhenTheClientStopsOrFails) {
    // Far longer than the test may take: only the stop can end the wait.
    constexpr std::uint64_t LONG_WAIT_MS = 60000;
    const StopWhileWaitingCase& c = GetParam();
    auto client = make_client();
    ASSERT_EQ(client->set_max_reads_queued(1), Result::success);
    ASSERT_EQ(client->connect(), Result::success);
    // The server keeps the first two; the third fills the client's queue.
    pass_reads(*client, 3);
    Read read = api_test::make_read(4, 1504);
    // queue_full at a wait of 0 confirms the queue is full before the waiting thread starts.
    ASSERT_EQ(client->pass_read(read, 0), PassReadResult::queue_full);

    // The promise shows that the async thread has started. The 200 ms timeout check then means
    // pass_read is blocked, not that the thread has not yet run.
    std::promise<void> calling;
    std::future<void> called = calling.get_future();
    auto waiting = std::async(std::launch::async, [&] {
        calling.set_value();
        return client->pass_read(read, LONG_WAIT_MS);
    });
    ASSERT_EQ(called.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "waits for room";

    // The stop runs on this thread while the other thread's pass_read is still waiting for room.
    c.stop(*client, server);
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready) << "still waiting";
    // Woken by the stop, pass_read must answer not_accepting_reads and leave the read with the
    // host.
    EXPECT_EQ(waiting.get(), PassReadResult::not_accepting_reads);
    EXPECT_EQ(read.get_read_tag(), 4u);
    EXPECT_TRUE(read.get_datasets().count(dataset::raw_data)) << "the read stays the host's";

    // Polls for up to 10 s because the status may reach its end value after the waiting call has
    // returned.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (client->get_status() != c.end_status && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(client->get_status(), c.end_status) << client->get_error_message();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, PassReadWaitingForRoom,
    ::testing::Values(
        StopWhileWaitingCase{"Disconnect",
                             [](PlinxClient& client, plinx_testing::SimServer&) {
                                 EXPECT_EQ(client.disconnect(), Result::success);
                             },
                             plinx::ConnectionStatus::disconnected},
        // The server never returns the reads it holds: finish gives up after its second.
        StopWhileWaitingCase{"Finish",
                             [](PlinxClient& client, plinx_testing::SimServer&) {
                                 EXPECT_EQ(client.finish(1), Result::not_ready);
                             },
                             plinx::ConnectionStatus::disconnected},
        // The queued read is offered again and answered with a failure, which ends the
        // connection (no time-out, so no new registration).
        StopWhileWaitingCase{"ConnectionFails",
                             [](PlinxClient&, plinx_testing::SimServer& server) {
                                 server.faults().add(Fault::reply(ipc_tools::PASS_FIRST_RAW_BLOCK,
                                                                  ipc_tools::REQUEST_FAILED));
                             },
                             plinx::ConnectionStatus::error}),
    [](const ::testing::TestParamInfo<StopWhileWaitingCase>& info) {
        // gtest requires a string for the generated test name.
        return std::string(info.param.name);
    });

// After finish and a second connect, the first engine's uncollected reads are still handed out,
// ahead of the new one, and all four come back called.
TEST_F(ReadTraffic, SecondConnectKeepsTheUncollectedReadsOfTheFirst) {
    auto client = make_client();
    ASSERT_EQ(client->connect(), Result::success);
    pass_reads(*client, 3);
    ASSERT_EQ(client->finish(10), Result::success);
    ASSERT_EQ(client->connect(), Result::success);
    Read read = api_test::make_read(4, 1504);
    ASSERT_EQ(client->pass_read(read, 0), PassReadResult::success);
    std::list<Read> reads = collect(*client, 4);
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(expect_each_tag_once(reads, 4), 4u);
    // The first engine's reads come first.
    EXPECT_EQ(reads.back().get_read_tag(), 4u);
}

// The server restarts while reads are in flight and the host then stops the client: every
// read comes back once, called or not.
TEST_F(ReadTraffic, RestartThenStopReturnsEveryReadOnce) {
    // Restarts the server during a pull for called data. The CONNECT count of 2 at the end shows
    // the client registered once more.
    server.faults().add(Fault::restart_on(ipc_tools::GET_FIRST_CALLED_BLOCK).on(2));
    auto client = make_client();
    ASSERT_EQ(client->connect(), Result::success);
    pass_reads(*client, 8);
    // At least three reads are back before the disconnect; the rest, called or not, are appended
    // to the same list afterwards.
    std::list<Read> reads = collect(*client, 3);
    ASSERT_GE(reads.size(), 3u);
    ASSERT_EQ(client->disconnect(), Result::success);
    client->get_completed_reads(reads);
    // The called count is ignored: any mix is fine, so long as each tag appears exactly once.
    expect_each_tag_once(reads, 8);
    EXPECT_EQ(server.log().count(ipc_tools::CONNECT), 2u);
}

// Setting an alignment index makes the server align, and the expected result comes from
// fake_basecall with the same index in its context. Genome and start must appear as metadata text,
// and the SAM lines must come one per alignment, in order.
TEST_F(ReadTraffic, AlignmentResultsAreCopiedIntoTheMetadata) {
    auto client = make_client();
    client->set_alignment_index_file("/refs/genome.mmi", "auto");
    ASSERT_EQ(client->connect(), Result::success);
    Read read = api_test::make_read(21, 3000);
    const auto signal = api_test::make_signal(3000, 21);
    ASSERT_EQ(client->pass_read(read, 1000), PassReadResult::success);
    ASSERT_EQ(client->finish(10), Result::success);
    std::list<Read> reads;
    client->get_completed_reads(reads);
    ASSERT_EQ(reads.size(), 1u);
    const Read& called = reads.front();
    const auto expected =
        plinx_testing::fake_basecall(api_test::raw_read_of(21, "read_21", signal),
                                     server.context(FAST_CONFIG, 1, "", "/refs/genome.mmi"));
    ASSERT_FALSE(expected.alignments.empty());
    ASSERT_TRUE(called.has_alignment_data());
    EXPECT_EQ(called.get_by_name("alignment_genome"), expected.alignments[0].genome);
    EXPECT_EQ(called.get_by_name("alignment_genome_start"),
              std::to_string(expected.alignments[0].genome_start));
    const auto lines = called.extract_alignment_sam_and_bed_lines();
    ASSERT_EQ(lines.size(), expected.alignments.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].sam_line, expected.alignments[i].sam_line) << i;
    }
}

}  // namespace
