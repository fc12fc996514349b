// The read buffer on its own: intake rules, back-pressure, re-encoding after a new
// connection id, and the raw-block encoding read back from the built buffers.

#include "client_engine/read_buffer.h"
#include "common/diagnostics/concrete_state_logger.h"
#include "tests/client_engine/read_test_helpers.h"
#include "tests/common/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <list>
#include <ostream>
#include <stdexcept>
#include <thread>

using basecall_service::ReadBuffer;
using namespace read_test;
using namespace std::chrono_literals;

namespace {

// Builds a shared buffer with the given intake limit and block size. The default of 50000 is the
// block size a fresh buffer reports (see FreshBufferReportsItsDefaults), so tests that omit it get
// the stock encoding. A limit of 0 makes intake refuse every read long enough to be queued.
std::shared_ptr<ReadBuffer> make_buffer(unsigned long limit, unsigned long block_size = 50000) {
    auto buffer = std::make_shared<ReadBuffer>();
    buffer->set_block_size(block_size);
    buffer->set_max_input_queue_size(limit);
    return buffer;
}

std::uint32_t front_tag(ReadBuffer& buffer) {
    // Needs at least one queued read. The tag is taken from the first block alone, because every
    // block of a read carries the same tag, as ReadBufferBlocks checks.
    return block_of(buffer.next_read_messages().at(0))->read_tag();
}

// Worker side: submit the front read and complete it at once.
void submit_and_retrieve_front(ReadBuffer& buffer) {
    // The tag must be taken before read_submitted. Submitting moves the front read out of the
    // queue, so next_read_messages would then describe the next read instead.
    const std::uint32_t tag = front_tag(buffer);
    buffer.read_submitted();
    buffer.read_retrieved(tag);
}

}  // namespace

// Reads of 99 samples and 100 samples sit on either side of the queuing threshold. The 99-sample
// read is completed at once, so the buffer counts as fully processed while holding it. The
// 100-sample read is queued.
TEST(ReadBufferIntake, ShortReadGoesStraightToTheCompletedList) {
    auto buffer = make_buffer(5);
    auto short_read = make_read(1, 99);
    EXPECT_TRUE(buffer->queue_read(short_read, 0));
    // The read is moved from even though it was never queued. The caller's holder is left empty
    // either way.
    EXPECT_EQ(0u, short_read.metadata.size());  // moved into the buffer
    EXPECT_EQ(0u, buffer->num_queued_reads());
    EXPECT_TRUE(buffer->all_reads_processed());

    auto long_enough = make_read(2, 100);
    EXPECT_TRUE(buffer->queue_read(long_enough, 0));
    EXPECT_EQ(1u, buffer->num_queued_reads());
    EXPECT_FALSE(buffer->all_reads_processed());

    // Draining the completed list hands back only the short read, with no sequence dataset, since
    // it never went to the server.
    std::list<std::unique_ptr<interfaces::ReadHolder>> out;
    buffer->get_reads_out(out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(1u, out.front()->read_tag);
    EXPECT_EQ(0u, out.front()->datasets.count(dataset::sequence));  // never sent
}

TEST(ReadBufferIntake, ShortReadIsTakenWhenClosedOrFull) {
    // A limit of 1 is filled by the first read. Short reads are still taken when the queue is full
    // and again after set_no_more_data. A long read after closing is refused, and its tag shows it
    // was not moved from.
    auto buffer = make_buffer(1);
    auto first = make_read(1, 1000);
    ASSERT_TRUE(buffer->queue_read(first, 0));
    auto when_full = make_read(2, 10);
    EXPECT_TRUE(buffer->queue_read(when_full, 0));
    buffer->set_no_more_data();
    auto when_closed = make_read(3, 10);
    EXPECT_TRUE(buffer->queue_read(when_closed, 0));
    auto long_when_closed = make_read(4, 1000);
    EXPECT_FALSE(buffer->queue_read(long_when_closed, 0));
    EXPECT_EQ(4u, long_when_closed.read_tag);  // unchanged
}

TEST(ReadBufferIntake, FullQueueWithoutWaitFailsAtOnceAndLeavesTheRead) {
    // With a wait of 0 the call must return false at once. The refused read keeps its tag, its
    // duration and its raw data.
    auto buffer = make_buffer(2);
    auto a = make_read(1, 1000);
    auto b = make_read(2, 1000);
    ASSERT_TRUE(buffer->queue_read(a, 0));
    ASSERT_TRUE(buffer->queue_read(b, 0));
    auto c = make_read(3, 1000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(buffer->queue_read(c, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // no wait at all
    EXPECT_EQ(3u, c.read_tag);
    EXPECT_EQ(1000u, c.metadata.get<read_data::duration>());
    EXPECT_EQ(1u, c.datasets.count(dataset::raw_data));
}

TEST(ReadBufferIntake, WaitingCallerGetsTheFreedPlace) {
    // With a limit of 1 the waiter blocks; the 20 ms timeout shows it is still waiting.
    // read_submitted moves the front read from the queue to the submitted set, which frees the
    // place. The waiter then queues its read, leaving one read queued and one submitted.
    auto buffer = make_buffer(1);
    auto a = make_read(1, 1000);
    ASSERT_TRUE(buffer->queue_read(a, 0));
    auto waiter = std::async(std::launch::async, [&] {
        auto b = make_read(2, 1000);
        return buffer->queue_read(b, 5000);
    });
    EXPECT_EQ(std::future_status::timeout, waiter.wait_for(20ms));
    buffer->read_submitted();
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(2s));
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(1u, buffer->num_queued_reads());
    EXPECT_EQ(1u, buffer->num_submitted_reads());
}

TEST(ReadBufferIntake, WaitEndsWithFalseAtItsDeadline) {
    // The wait is in milliseconds. A 30 ms wait must last at least 30 ms but end well before 2 s,
    // and the read must come back untouched.
    auto buffer = make_buffer(0);  // a buffer whose limit was never set takes nothing
    auto read = make_read(1, 1000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(buffer->queue_read(read, 30));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 30ms);
    EXPECT_LT(waited, 2s);
    EXPECT_EQ(1u, read.read_tag);
}

TEST(ReadBufferIntake, HugeWaitIsCutShortByClosingIntake) {
    // A wait of the largest unsigned long still has to block rather than return at once.
    // set_no_more_data must wake the waiter, which then returns false.
    auto buffer = make_buffer(0);
    auto waiter = std::async(std::launch::async, [&] {
        auto read = make_read(1, 1000);
        // The deadline arithmetic must not overflow for the largest wait.
        return buffer->queue_read(read, std::numeric_limits<unsigned long>::max());
    });
    EXPECT_EQ(std::future_status::timeout, waiter.wait_for(20ms));
    buffer->set_no_more_data();
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(2s));
    EXPECT_FALSE(waiter.get());
}

TEST(ReadBufferIntake, DestructionReleasesWaitingCallers) {
    // Uses a default-constructed buffer, whose unset limit refuses the read, so the caller waits.
    // The entered flag only shows that the thread has started. Resetting the unique_ptr destroys
    // the buffer, which must end the 60 s wait with false instead of leaving the thread blocked.
    auto buffer = std::make_unique<ReadBuffer>();
    ReadBuffer* raw = buffer.get();
    std::atomic<bool> entered{false};
    auto waiter = std::async(std::launch::async, [raw, &entered] {
        auto read = make_read(1, 1000);
        entered = true;
        return raw->queue_read(read, 60000);
    });
    ASSERT_TRUE(wait_for([&] { return entered.load(); }, 2s));
    std::this_thread::sleep_for(10ms);  // let the caller reach its wait (not required)
    buffer.reset();
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(2s));
    EXPECT_FALSE(waiter.get());
}

TEST(ReadBufferIntake, AllReadsProcessedIgnoresUncollectedCompletedReads) {
    // Once read 7 is submitted and retrieved, all_reads_processed is true even though the
    // completed read has not been collected. get_reads_out appends behind the list's existing
    // entry rather than replacing it.
    auto buffer = make_buffer(2);
    auto read = make_read(7, 1000);
    ASSERT_TRUE(buffer->queue_read(read, 0));
    submit_and_retrieve_front(*buffer);
    EXPECT_TRUE(buffer->all_reads_processed());
    std::list<std::unique_ptr<interfaces::ReadHolder>> out;
    out.push_back(std::make_unique<interfaces::ReadHolder>());
    buffer->get_reads_out(out);
    ASSERT_EQ(2u, out.size());  // appended behind what the list held
    EXPECT_EQ(7u, out.back()->read_tag);
}

TEST(ReadBufferIntake, RetrievingAnUnknownTagThrowsAndChangesNothing) {
    // Read 7 is submitted, so retrieving tag 8 must throw out_of_range. The held read stays
    // submitted and still findable by its tag.
    auto buffer = make_buffer(2);
    auto read = make_read(7, 1000);
    ASSERT_TRUE(buffer->queue_read(read, 0));
    buffer->read_submitted();
    EXPECT_THROW(buffer->read_retrieved(8), std::out_of_range);
    EXPECT_EQ(1u, buffer->num_submitted_reads());
    EXPECT_NE(nullptr, buffer->get_submitted_read_holder(7));
    EXPECT_EQ(nullptr, buffer->get_submitted_read_holder(8));
}

// Tags travel as 32 bits and identify a read while it is held: a wider or repeated tag is
// refused up front instead of ending the connection or overwriting a read later.
TEST(ReadBufferIntake, TagWiderThan32BitsIsRefusedWithTheReadUntouched) {
    // 2^32+7 would collide with tag 7 if cut to 32 bits. The throw must come before the read is
    // moved from, so tag and raw data stay with the caller.
    auto buffer = make_buffer(2);
    auto read = make_read((1ull << 32) + 7, 1000);
    EXPECT_THROW(buffer->queue_read(read, 0), std::invalid_argument);
    EXPECT_EQ((1ull << 32) + 7, read.read_tag);
    EXPECT_EQ(1u, read.datasets.count(dataset::raw_data));
    EXPECT_EQ(0u, buffer->num_queued_reads());
}

TEST(ReadBufferIntake, TagAlreadyHeldIsRefusedUntilTheReadIsCompleted) {
    // Tag 5 is refused while its read is queued and again while it is submitted, each time with
    // the duplicate left intact. Only read_retrieved frees the tag for reuse.
    auto buffer = make_buffer(3);
    auto first = make_read(5, 1000);
    ASSERT_TRUE(buffer->queue_read(first, 0));
    auto queued_twin = make_read(5, 1000);
    EXPECT_THROW(buffer->queue_read(queued_twin, 0), std::invalid_argument);
    buffer->read_submitted();
    auto submitted_twin = make_read(5, 1000);
    EXPECT_THROW(buffer->queue_read(submitted_twin, 0), std::invalid_argument);
    EXPECT_EQ(1u, submitted_twin.datasets.count(dataset::raw_data));
    buffer->read_retrieved(5);
    auto later = make_read(5, 1000);
    EXPECT_TRUE(buffer->queue_read(later, 0));
}

TEST(ReadBufferIntake, LostReadsComeBackUncalledAndFreeTheirTags) {
    // return_submitted_reads reports how many reads it moved back. The read reaches the completed
    // list with its original 1000 samples and no result, and its tag can be queued again.
    auto buffer = make_buffer(3);
    auto read = make_read(5, 1000);
    ASSERT_TRUE(buffer->queue_read(read, 0));
    buffer->read_submitted();
    EXPECT_EQ(1u, buffer->return_submitted_reads());
    EXPECT_EQ(0u, buffer->num_submitted_reads());
    std::list<std::unique_ptr<interfaces::ReadHolder>> out;
    buffer->get_reads_out(out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(5u, out.front()->read_tag);
    EXPECT_EQ(make_samples(1000, 5), dataset_values<std::int16_t>(*out.front(), dataset::raw_data));
    auto again = make_read(5, 1000);
    EXPECT_TRUE(buffer->queue_read(again, 0));
}

// At a stop every read held comes back once, uncalled: submitted ones first (tag order),
// then queued ones in queue order, the one partly sent included.
TEST(ReadBufferStop, EveryHeldReadComesBackOnceSubmittedFirst) {
    // Tags 7, 3, 9 and 4 are queued, then 7 and 3 are submitted. The expected order 3, 7, 9, 4 has
    // the submitted reads sorted by tag followed by the queued ones in arrival order. A second
    // call returns 0, so no read comes back twice.
    auto buffer = make_buffer(10);
    for (std::uint64_t tag : {7, 3, 9, 4}) {
        auto read = make_read(tag, 1000);
        ASSERT_TRUE(buffer->queue_read(read, 0));
    }
    buffer->read_submitted();  // 7
    buffer->read_submitted();  // 3
    buffer->set_no_more_data();
    EXPECT_EQ(4u, buffer->return_held_reads());
    EXPECT_TRUE(buffer->all_reads_processed());
    std::list<std::unique_ptr<interfaces::ReadHolder>> out;
    buffer->get_reads_out(out);
    std::vector<std::uint64_t> tags;
    for (const auto& read : out) {
        tags.push_back(read->read_tag);
        EXPECT_FALSE(read->datasets.count(dataset::sequence));
        EXPECT_EQ(make_samples(1000, read->read_tag),
                  dataset_values<std::int16_t>(*read, dataset::raw_data));
    }
    EXPECT_EQ((std::vector<std::uint64_t>{3, 7, 9, 4}), tags);
    EXPECT_EQ(0u, buffer->return_held_reads());
}

// A read whose signal the host only lent is kept on a copy of its own: the host may free or
// reuse its buffer as soon as pass_read returns, yet the read is encoded again after a
// reconnection and handed back at the end.
TEST(ReadBufferIntake, BorrowedSignalIsCopiedWhenTakenAndOnlyThen) {
    // samples decides the path the borrowed read takes. 1000 samples is long enough to be queued;
    // 50 goes straight to the completed list.
    struct Case {
        const char* name;
        std::size_t samples;  // 1000: queued; 50: too short, straight to the completed list
        bool queued;
    };
    for (const Case& c : {Case{"queued", 1000, true}, Case{"short", 50, false}}) {
        SCOPED_TRACE(c.name);
        auto buffer = make_buffer(1);
        buffer->set_connection_id("first");
        // The samples are seeded with 8 so the copy kept by the buffer can be compared with fresh
        // values after the host's vector is overwritten.
        std::vector<std::int16_t> lent = make_samples(c.samples, 8);
        auto read = make_read(8, {});
        // Duration is inserted as unsigned long. The duration_as_int case below shows that an
        // int-typed duration is not found.
        read.metadata.insert("duration", static_cast<unsigned long>(c.samples));
        read.datasets.erase(dataset::raw_data);
        // The view built with false over lent stands for the host's lent signal described in the
        // comment above.
        read.datasets.emplace(dataset::raw_data, wemb::data_wrappers::DataView(lent, false));
        ASSERT_TRUE(buffer->queue_read(read, 0));
        // Overwriting with -1 and then freeing the vector means any later read through the
        // original pointer would show wrong data.
        std::fill(lent.begin(), lent.end(), std::int16_t{-1});  // the host reuses its buffer
        lent = std::vector<std::int16_t>();
        if (c.queued) {
            // A new connection id makes the queued read be encoded again. Its block must still
            // hold the original samples, proving they were copied when the read was taken.
            buffer->set_connection_id("second");  // encoded again from the kept signal
            const auto* block = block_of(buffer->next_read_messages().at(0));
            ASSERT_EQ(c.samples, block->raw_data()->size());
            EXPECT_EQ(make_samples(c.samples, 8),
                      std::vector<std::int16_t>(block->raw_data()->begin(),
                                                block->raw_data()->end()));
            // Closing intake and returning held reads puts the queued read on the completed list,
            // so both cases can be checked the same way below.
            buffer->set_no_more_data();
            buffer->return_held_reads();
        }
        std::list<std::unique_ptr<interfaces::ReadHolder>> out;
        buffer->get_reads_out(out);
        ASSERT_EQ(1u, out.size());
        const auto& raw = out.front()->datasets.at(dataset::raw_data);
        // A non-null owner shows the returned read holds its own copy, not the host's view.
        EXPECT_NE(nullptr, raw.owner);
        EXPECT_EQ(make_samples(c.samples, 8), dataset_values<std::int16_t>(*out.front(),
                                                                          dataset::raw_data));
    }
    // A refused read keeps the view it came with.
    auto buffer = make_buffer(0);
    std::vector<std::int16_t> lent = make_samples(1000, 9);
    auto read = make_read(9, {});
    read.metadata.insert("duration", 1000ul);
    read.datasets.erase(dataset::raw_data);
    read.datasets.emplace(dataset::raw_data, wemb::data_wrappers::DataView(lent, false));
    EXPECT_FALSE(buffer->queue_read(read, 0));
    EXPECT_EQ(lent.data(), read.datasets.at(dataset::raw_data).data);
}

TEST(ReadBufferRequeue, NewConnectionIdReencodesSubmittedThenQueuedReads) {
    // Each of tags 9, 2 and 5 is submitted right after being queued, so the limit of 2 is never
    // reached. Reads 20 and 21 then fill the queue to its limit.
    auto buffer = make_buffer(2);
    buffer->set_connection_id("old");
    for (std::uint64_t tag : {9, 2, 5}) {
        auto read = make_read(tag, 1000);
        ASSERT_TRUE(buffer->queue_read(read, 0));
        buffer->read_submitted();
    }
    auto a = make_read(20, 1000);
    auto b = make_read(21, 1000);
    ASSERT_TRUE(buffer->queue_read(a, 0));
    ASSERT_TRUE(buffer->queue_read(b, 0));

    // The new id empties the submitted set. Those reads go back to the queue ahead of the queued
    // ones, sorted by tag (2, 5, 9), and all are encoded under "new". The queue then holds 5 reads
    // although the limit is 2.
    buffer->set_connection_id("new");
    EXPECT_EQ(0u, buffer->num_submitted_reads());
    EXPECT_EQ(5u, buffer->num_queued_reads());  // the limit does not apply to a requeue
    std::vector<std::uint32_t> order;
    while (buffer->num_queued_reads() != 0) {
        for (const auto& message : buffer->next_read_messages()) {
            EXPECT_EQ("new", connection_id_of(message));
        }
        order.push_back(front_tag(*buffer));
        buffer->read_submitted();
    }
    EXPECT_THAT(order, ::testing::ElementsAre(2, 5, 9, 20, 21));
}

TEST(ReadBufferRequeue, ReadThatCannotBeReencodedGoesBackUncalledAndTheRestStay) {
    // Reads 1 and 2 are submitted and read 3 stays queued. Removing read_id from submitted read 2
    // makes it fail when the new id forces encoding again.
    auto buffer = make_buffer(3);
    auto good = make_read(1, 1000);
    auto bad = make_read(2, 1000);
    auto other = make_read(3, 1000);
    ASSERT_TRUE(buffer->queue_read(good, 0));
    ASSERT_TRUE(buffer->queue_read(bad, 0));
    ASSERT_TRUE(buffer->queue_read(other, 0));
    // Damage the held read so that it can no longer be encoded (its read id gone).
    buffer->read_submitted();
    buffer->read_submitted();
    buffer->get_submitted_read_holder(2)->metadata.remove("read_id");

    // The capture has to exist before set_connection_id so the warning is recorded. The warning
    // text must begin the message, which find(...) == 0 checks.
    test_support::LogCapture capture;
    buffer->set_connection_id("new");
    bool warned = false;
    for (const auto& record : capture.records()) {
        warned = warned || (record.channel == "warning" &&
                            record.message.find("Read 2 could not be encoded again") == 0);
    }
    EXPECT_TRUE(warned);
    // Only read 2 is dropped. Reads 1 and 3 stay queued, read 1 first because submitted reads are
    // requeued ahead of queued ones. Read 2 comes back uncalled with its raw data.
    EXPECT_EQ(2u, buffer->num_queued_reads());
    std::list<std::unique_ptr<interfaces::ReadHolder>> out;
    buffer->get_reads_out(out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(2u, out.front()->read_tag);
    EXPECT_EQ(1u, out.front()->datasets.count(dataset::raw_data));
    EXPECT_EQ(1u, front_tag(*buffer));
}

// Host threads encode outside the lock while the worker changes the connection id: every
// read must reach the worker carrying the id of the moment it is pushed.
TEST(ReadBufferRequeue, ReadsEncodedDuringAnIdChangeCarryTheNewId) {
    // A block size of 20 splits each 500-sample read into several messages, so a stale id could
    // show up in any block.
    auto buffer = make_buffer(1000, 20);  // short blocks: several per read
    std::atomic<bool> stop{false};
    // The shared atomic counter gives every host read a distinct tag, so no queue_read throws for
    // a tag already held.
    std::atomic<std::uint64_t> next_tag{1};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 3; ++t) {
        hosts.emplace_back([&] {
            while (!stop) {
                auto read = make_read(next_tag++, 500);
                // The 10 ms wait keeps hosts from blocking long. A refused read is dropped and the
                // host yields before trying again.
                if (!buffer->queue_read(read, 10)) {
                    std::this_thread::yield();
                }
            }
        });
    }
    std::size_t checked = 0;
    std::size_t stale = 0;
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    // Each generation sets a fresh id and then drains whatever is queued at that moment. Every
    // message must carry that generation's id even though hosts keep adding reads. The loop stops
    // after 3000 reads or 5 s.
    for (int generation = 0; checked < 3000 && std::chrono::steady_clock::now() < give_up;
         ++generation) {
        const std::string id = "conn-" + std::to_string(generation);
        buffer->set_connection_id(id);
        while (buffer->num_queued_reads() != 0) {
            for (const auto& message : buffer->next_read_messages()) {
                if (connection_id_of(message) != id) {
                    ++stale;
                }
            }
            // Submitting and retrieving at once frees each tag and keeps the submitted set from
            // growing.
            submit_and_retrieve_front(*buffer);
            ++checked;
        }
    }
    stop = true;
    for (auto& host : hosts) {
        host.join();
    }
    EXPECT_EQ(0u, stale);
    // If the 5 s limit ends the loop first, fewer than 3000 reads were checked and this fails.
    EXPECT_GE(checked, 3000u);
}

TEST(ReadBufferState, FreshBufferReportsItsDefaults) {
    // A fresh buffer reports seven records in a fixed order. The keys must match exactly,
    // including the trailing space on the last two.
    ReadBuffer buffer;
    std::vector<common::diagnostics::state::StateRecord> records;
    common::diagnostics::state::detail::ConcreteStateLogger logger(records);
    buffer.report_state(logger);
    ASSERT_EQ(7u, records.size());
    const std::vector<std::string> keys = {"m_queued_reads (awaiting pushing to server)",
                                           "m_message_queue_in (awaiting sending to server)",
                                           "m_submitted_reads (pushed to server not yet pulled)",
                                           "m_reads_out (output queue of reads from server)",
                                           "m_max_input_queue_size",
                                           "m_block_size ",
                                           "m_connection_id "};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i], records[i].name);
    }
    // The four counts and the intake limit all start at 0, matching the earlier statement that an
    // unset limit takes nothing.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(0u, boost::any_cast<unsigned long>(records[i].value));
    }
    EXPECT_EQ(50000u, boost::any_cast<unsigned long>(records[5].value));
    EXPECT_EQ("", boost::any_cast<std::string>(records[6].value));
}

// ---- Encoding failures: thrown before anything is queued, the read untouched. ----

struct BadReadCase {
    std::string name;
    // damage alters a freshly built 1000-sample read so that encoding it fails.
    std::function<void(interfaces::ReadHolder&)> damage;
    // block_size is normally 50000; block_size_zero sets it to 0 to fail on the block size itself.
    unsigned long block_size;
    std::string expected_type;  // "out_of_range", "runtime_error", "invalid_argument"
    std::string expected_text;  // empty: not checked
};

// Lets gtest print the case by its name instead of dumping the struct's bytes.
void PrintTo(const BadReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadBufferEncodingFailure : public ::testing::TestWithParam<BadReadCase> {};

TEST_P(ReadBufferEncodingFailure, IsThrownWithTheReadUntouched) {
    const auto& param = GetParam();
    // A limit of 5 leaves room, so any refusal comes from the encoding failure and not from
    // back-pressure.
    auto buffer = make_buffer(5, param.block_size);
    auto read = make_read(3, 1000);
    param.damage(read);
    // Comparing the key count afterwards checks that the read was not moved from, unlike the
    // accepted short read, whose metadata was emptied.
    const auto keys_before = read.metadata.size();
    std::string type;
    std::string text;
    try {
        // If nothing is thrown, type stays empty and the check below fails. An exception of
        // another type escapes and gtest reports the test as failed.
        buffer->queue_read(read, 0);
    } catch (const std::out_of_range& e) {
        type = "out_of_range";
        text = e.what();
    } catch (const std::invalid_argument& e) {
        type = "invalid_argument";
        text = e.what();
    } catch (const std::runtime_error& e) {
        type = "runtime_error";
        text = e.what();
    }
    EXPECT_EQ(param.expected_type, type);
    if (!param.expected_text.empty()) {
        EXPECT_EQ(param.expected_text, text);
    }
    EXPECT_EQ(3u, read.read_tag);
    EXPECT_EQ(keys_before, read.metadata.size());
    EXPECT_EQ(0u, buffer->num_queued_reads());
    std::list<std::unique_ptr<interfaces::ReadHolder>> out;
    buffer->get_reads_out(out);
    EXPECT_TRUE(out.empty());
}

// The cases show that metadata is looked up by exact type. An int duration or a double daq_offset
// counts as not found. A duration of 1001 on 1000 samples, a model stride of 0 and a block size of
// 0 are refused as invalid arguments.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadBufferEncodingFailure,
    ::testing::Values(
        BadReadCase{"missing_duration",
                    [](interfaces::ReadHolder& r) { r.metadata.remove("duration"); }, 50000,
                    "out_of_range", "Key 'duration' not found."},
        BadReadCase{"duration_as_int",
                    [](interfaces::ReadHolder& r) { r.metadata.insert("duration", 1000); }, 50000,
                    "out_of_range", "Key 'duration' not found."},
        BadReadCase{"missing_model_stride",
                    [](interfaces::ReadHolder& r) { r.metadata.remove("model_stride"); }, 50000,
                    "out_of_range", "Key 'model_stride' not found."},
        BadReadCase{"missing_read_id",
                    [](interfaces::ReadHolder& r) { r.metadata.remove("read_id"); }, 50000,
                    "out_of_range", "Key 'read_id' not found."},
        BadReadCase{"daq_offset_as_double",
                    [](interfaces::ReadHolder& r) { r.metadata.insert("daq_offset", 4.0); }, 50000,
                    "out_of_range", "Key 'daq_offset' not found."},
        BadReadCase{"missing_daq_scaling",
                    [](interfaces::ReadHolder& r) { r.metadata.remove("daq_scaling"); }, 50000,
                    "out_of_range", "Key 'daq_scaling' not found."},
        BadReadCase{"missing_raw_data",
                    [](interfaces::ReadHolder& r) { r.datasets.erase(dataset::raw_data); }, 50000,
                    "out_of_range", "map::at"},
        BadReadCase{"raw_data_not_int16",
                    [](interfaces::ReadHolder& r) {
                        r.datasets.erase(dataset::raw_data);
                        std::vector<std::int32_t> wide(1000, 1);
                        r.datasets.emplace(dataset::raw_data,
                                           wemb::data_wrappers::DataView(wide, true));
                    },
                    50000, "runtime_error", "Invalid array type requested."},
        BadReadCase{"duration_beyond_samples",
                    [](interfaces::ReadHolder& r) { r.metadata.insert("duration", 1001ul); }, 50000,
                    "invalid_argument", ""},
        BadReadCase{"model_stride_zero",
                    [](interfaces::ReadHolder& r) { r.metadata.insert("model_stride", 0ul); },
                    50000, "invalid_argument", ""},
        BadReadCase{"block_size_zero", [](interfaces::ReadHolder&) {}, 0, "invalid_argument", ""}),
    [](const ::testing::TestParamInfo<BadReadCase>& info) { return info.param.name; });

// ---- Encoding read back from the built buffers. ----

struct BlockCase {
    // block_samples lists the sample count expected in each block, in order.
    std::size_t samples;
    unsigned long model_stride;
    unsigned long block_size;
    std::vector<std::size_t> block_samples;
};

// Builds a unique, identifier-safe name from the three numbers so gtest can name each instance.
std::string block_case_name(const BlockCase& c) {
    return "samples" + std::to_string(c.samples) + "_stride" + std::to_string(c.model_stride) +
           "_block" + std::to_string(c.block_size);
}

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << block_case_name(c);
}

class ReadBufferBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ReadBufferBlocks, EveryBlockCarriesItsSliceAndTheReadsFields) {
    const auto& param = GetParam();
    auto buffer = make_buffer(1, param.block_size);
    buffer->set_connection_id("conn-1");
    const auto samples = make_samples(param.samples, 99);
    // 0xFFFFFFFF is the widest tag that still fits in 32 bits, so it must be accepted and read
    // back whole.
    auto read = make_read(0xFFFFFFFFull, samples, param.model_stride, "the-read");
    read.metadata.insert("daq_offset", 0.0f);  // 0 is not stored; still reads back as 0
    ASSERT_TRUE(buffer->queue_read(read, 0));
    auto& messages = buffer->next_read_messages();
    ASSERT_EQ(param.block_samples.size(), messages.size());
    // offset tracks where each block's slice starts within the original samples.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        const auto& message = messages[i];
        EXPECT_EQ(i == 0 ? ipc_tools::PASS_FIRST_RAW_BLOCK : ipc_tools::PASS_NEXT_RAW_BLOCK,
                  message.type);
        const auto version = message.get_protocol_version();
        EXPECT_EQ(7u, version.major());
        EXPECT_EQ(0u, version.minor());
        EXPECT_EQ("conn-1", connection_id_of(message));
        const auto* block = block_of(message);
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(i, block->block_index());
        EXPECT_EQ(messages.size(), block->num_blocks());
        EXPECT_EQ(param.samples, block->duration());
        EXPECT_EQ(0xFFFFFFFFu, block->read_tag());
        EXPECT_EQ("the-read", block->read_id()->str());
        EXPECT_FLOAT_EQ(0.25f, block->daq_scaling());
        EXPECT_FLOAT_EQ(0.0f, block->daq_offset());
        EXPECT_EQ(nullptr, block->scaling_override());
        ASSERT_NE(nullptr, block->raw_data());
        ASSERT_EQ(param.block_samples[i], block->raw_data()->size());
        // Each int16 sample is 2 bytes, so the memcmp covers exactly that block's samples.
        EXPECT_EQ(0, std::memcmp(samples.data() + offset, block->raw_data()->data(),
                                 2 * param.block_samples[i]));
        offset += param.block_samples[i];
    }
}

// Each block holds block_size × model_stride samples, and the last block takes the remainder. For
// example, 50000 × 5 = 250000, so 1000000 samples make 4 full blocks and 250001 make 250000 plus
// 1. 20 × 5 = 100 gives ten blocks for 1000 samples. 1 × 1 = 1 gives 21 one-sample blocks.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadBufferBlocks,
    ::testing::Values(BlockCase{1000000, 5, 50000, {250000, 250000, 250000, 250000}},
                      BlockCase{250001, 5, 50000, {250000, 1}},
                      BlockCase{250000, 5, 50000, {250000}}, BlockCase{100, 5, 50000, {100}},
                      BlockCase{1000, 5, 20, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
                      BlockCase{
                          1001, 1, 100, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 1}},
                      BlockCase{21, 1, 1, std::vector<std::size_t>(21, 1)}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return block_case_name(info.param); });

TEST(ReadBufferBlocks, BlocksOfAnEmptyIdStillCarryTheIdAndTheIdentifier) {
    // No connection id is set here, so blocks are built with the empty default.
    auto buffer = make_buffer(1);
    auto read = make_read(1, 1000);
    ASSERT_TRUE(buffer->queue_read(read, 0));
    const auto& message = buffer->next_read_messages().at(0);
    EXPECT_EQ("", connection_id_of(message));  // present, empty
    zmq::message_t bytes;
    // Serializes a copy, leaving the queued message in place. The bytes must exceed 8 and bytes 4
    // to 7 must read "0007".
    message.copy().transfer_to_zmq(bytes);
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ("0007", std::string(static_cast<const char*>(bytes.data()) + 4, 4));
}

struct OverrideCase {
    std::string name;
    std::function<void(interfaces::ReadHolder&)> set;
    bool has_override;
    float median;
    float med_abs_dev;
};

void PrintTo(const OverrideCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadBufferScalingOverride : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(ReadBufferScalingOverride, IsCarriedByEveryBlockOnlyWhenTrue) {
    const auto& param = GetParam();
    // A block size of 100 splits the 1200-sample read into 3 blocks. The override must appear on
    // every block or on none.
    auto buffer = make_buffer(1, 100);
    auto read = make_read(1, 1200);
    param.set(read);
    ASSERT_TRUE(buffer->queue_read(read, 0));
    const auto& messages = buffer->next_read_messages();
    ASSERT_EQ(3u, messages.size());
    for (const auto& message : messages) {
        const auto* scaling = block_of(message)->scaling_override();
        ASSERT_EQ(param.has_override, scaling != nullptr);
        if (scaling != nullptr) {
            EXPECT_FLOAT_EQ(param.median, scaling->median());
            EXPECT_FLOAT_EQ(param.med_abs_dev, scaling->med_abs_dev());
        }
    }
}

// Only a bool true enables the override: false and an int 1 do not. The median and med_abs_dev
// read back as 0 when absent or when stored with the wrong type, such as the double 1.5.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadBufferScalingOverride,
    ::testing::Values(OverrideCase{"absent", [](interfaces::ReadHolder&) {}, false, 0, 0},
                      OverrideCase{"false",
                                   [](interfaces::ReadHolder& r) {
                                       r.metadata.insert("scaling_override", false);
                                       r.metadata.insert("scaling_override_median", 2.0f);
                                   },
                                   false, 0, 0},
                      OverrideCase{"held_as_int",
                                   [](interfaces::ReadHolder& r) {
                                       r.metadata.insert("scaling_override", 1);
                                   },
                                   false, 0, 0},
                      OverrideCase{"true_median_only",
                                   [](interfaces::ReadHolder& r) {
                                       r.metadata.insert("scaling_override", true);
                                       r.metadata.insert("scaling_override_median", 1.5f);
                                   },
                                   true, 1.5f, 0},
                      OverrideCase{"true_both_mistyped_or_absent",
                                   [](interfaces::ReadHolder& r) {
                                       r.metadata.insert("scaling_override", true);
                                       r.metadata.insert("scaling_override_median", 1.5);
                                   },
                                   true, 0, 0},
                      OverrideCase{"true_both",
                                   [](interfaces::ReadHolder& r) {
                                       r.metadata.insert("scaling_override", true);
                                       r.metadata.insert("scaling_override_median", 80.0f);
                                       r.metadata.insert("scaling_override_med_abs_dev", 9.5f);
                                   },
                                   true, 80.0f, 9.5f}),
    [](const ::testing::TestParamInfo<OverrideCase>& info) { return info.param.name; });
