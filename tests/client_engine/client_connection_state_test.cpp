/*
 * Exercises ClientConnectionState, which holds a client status and an error state, checks each
 * status change against a transition table, and reports changes to a single registered handler on
 * a notifier thread together with a snapshot of the new state. Recorder captures those handler
 * calls under a mutex so the test thread can wait on them with a five-second bound. drive_to moves
 * a fresh state along accepted steps to a chosen starting status, and allowed is the table the
 * state is checked against. The parameterised suite tries all 64 ordered status pairs; the named
 * tests cover notification order, set_status_if, error-only setting, single registration, a
 * throwing handler, re-entrant reads and text forms.
 */
#include "client_engine/client_connection_state.h"

#include "tests/common/log_capture.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using basecall_service::ClientConnectionState;
using basecall_service::ClientConnectionStateSnapshot;
using basecall_service::ClientStatus;
using basecall_service::ConnectionError;
using basecall_service::ErrorState;

namespace {

// Listed in registration order: drive_to walks this array in sequence, so each set_status it makes
// is to the successor that allowed() accepts as the enum value plus one.
constexpr ClientStatus ALL_STATUSES[] = {
    ClientStatus::disconnected,     ClientStatus::preparing_connection,
    ClientStatus::loading_config,   ClientStatus::loading_alignment_index,
    ClientStatus::loading_bed_file, ClientStatus::connecting,
    ClientStatus::connected,        ClientStatus::error,
};

// One handler call as seen on the notifier thread: the old status passed in, the new status and
// error read from the snapshot, and the name of the thread that ran the handler.
struct Notification {
    ClientStatus old_status;
    ClientStatus new_status;
    ErrorState error_state;
    std::string thread_name;
};

// Collects what the change handler is given; waits with a bound, never sleeps.
class Recorder {
public:
    // The returned handler captures this, so the Recorder must outlive any state it is registered
    // with, because the state's destructor still delivers queued notifications to it.
    ClientConnectionState::ChangeHandler handler() {
        return [this](ClientStatus old_status,
                      std::shared_ptr<ClientConnectionStateSnapshot> snapshot) {
            // 16 bytes is the Linux limit for a thread name including its terminator; the buffer
            // is zero-filled so a failed lookup leaves an empty name rather than garbage.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            // The lock guards the vector against the test thread reading it concurrently, and
            // notify_all wakes any wait_for blocked on the count.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_notifications.push_back(
                {old_status, snapshot->get_status(), snapshot->get_error_state(), name});
            m_changed.notify_all();
        };
    }

    // Returns false if fewer than count notifications arrive within five seconds; the predicate
    // form also copes with spurious wakeups and with notifications that arrived before the wait
    // began.
    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return m_notifications.size() >= count; });
    }

    // Returns a copy taken under the lock, so the caller can inspect it while the notifier keeps
    // appending.
    std::vector<Notification> notifications() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notifications;
    }

private:
    // mutable so that the const notifications() can still lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Notification> m_notifications;
};

// Takes a fresh state from disconnected to target along allowed transitions.
void drive_to(ClientConnectionState& state, ClientStatus target) {
    // A freshly constructed state is already disconnected, so there is nothing to do.
    if (target == ClientStatus::disconnected) {
        return;
    }
    // Error can only be entered through set_error, and disconnected accepts only
    // preparing_connection, so one step is taken first: disconnected, then preparing_connection,
    // then error with "[failed] driven".
    if (target == ClientStatus::error) {
        state.set_status(ClientStatus::preparing_connection);
        state.set_error({ConnectionError::failed, "driven"});
        return;
    }
    // Sets each status in turn until target is reached; for connected that is six set_status
    // calls, from preparing_connection through connecting.
    for (auto status : ALL_STATUSES) {
        if (status == ClientStatus::disconnected) {
            continue;
        }
        state.set_status(status);
        if (status == target) {
            return;
        }
    }
}

// The transition table the parameterised test checks the state against; both self-transitions and
// skipped steps are decided here.
bool allowed(ClientStatus from, ClientStatus to) {
    using S = ClientStatus;
    switch (from) {
        // From disconnected the only way on is a new attempt.
        case S::disconnected:
            return to == S::preparing_connection;
        // Error can only be left by ending the connection, not by retrying directly.
        case S::error:
            return to == S::disconnected;
        // A live connection can restart registration, end, or fail, but cannot step back into a
        // loading status.
        case S::connected:
            return to == S::preparing_connection || to == S::disconnected || to == S::error;
        // For example loading_config to loading_alignment_index is accepted as value plus one,
        // loading_config to connecting is refused, and preparing_connection to
        // preparing_connection is accepted through the second clause.
        default:
            // Every registration step: its successor, a new attempt, a clean end or a failure.
            return static_cast<int>(to) == static_cast<int>(from) + 1 ||
                   to == S::preparing_connection || to == S::disconnected || to == S::error;
    }
}

struct Transition {
    ClientStatus from;
    ClientStatus to;
};

// gtest picks up this overload so a failing case prints as "from -> to" instead of raw bytes; it
// relies on operator<< for ClientStatus.
void PrintTo(const Transition& transition, std::ostream* out) {
    *out << transition.from << " -> " << transition.to;
}

// Every ordered pair including self-transitions, eight by eight giving 64 cases, so refusals are
// tested as well as accepted changes.
std::vector<Transition> all_transitions() {
    std::vector<Transition> result;
    for (auto from : ALL_STATUSES) {
        for (auto to : ALL_STATUSES) {
            result.push_back({from, to});
        }
    }
    return result;
}

class TransitionTable : public ::testing::TestWithParam<Transition> {};

}  // namespace

// For each pair, reaches from, then attempts to; an accepted change must be notified once with
// both statuses, a refused one must throw logic_error and leave the status where it was.
TEST_P(TransitionTable, IsAllowedOrAContractViolation) {
    const auto [from, to] = GetParam();
    Recorder recorder;  // outlives the state, whose destruction still delivers to it
    ClientConnectionState state;
    drive_to(state, from);
    ASSERT_EQ(state.get_status(), from);
    // Registered only after drive_to, so the notification at index 0 is the change under test and
    // none of the setup steps.
    state.register_change_handler(recorder.handler());

    const ErrorState new_error{ConnectionError::timed_out, "late"};
    // Error goes through set_error and every other status through set_status, because set_status
    // refuses error outright with its own message before any transition check.
    auto change = [&] {
        if (to == ClientStatus::error) {
            state.set_error(new_error);
        } else {
            state.set_status(to);
        }
    };

    if (allowed(from, to)) {
        EXPECT_NO_THROW(change());
        EXPECT_EQ(state.get_status(), to);
        // The notification is delivered on another thread, so the test waits for it rather than
        // reading at once.
        ASSERT_TRUE(recorder.wait_for(1));
        const auto notification = recorder.notifications().at(0);
        EXPECT_EQ(notification.old_status, from);
        EXPECT_EQ(notification.new_status, to);
        return;
    }

    // The exact text the logic_error must carry, built from the text form of both statuses.
    const std::string expected = "Contract violation. State transtion '" +
                                 basecall_service::to_string(from) + "' to '" +
                                 basecall_service::to_string(to) + "'";
    try {
        change();
        FAIL() << "transition was accepted";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(e.what(), expected);
    }
    // A refused transition leaves the status unchanged.
    EXPECT_EQ(state.get_status(), from);
    // What the setter did before the check stays done: set_error stored its error,
    // set_status cleared it.
    if (to == ClientStatus::error) {
        EXPECT_EQ(basecall_service::to_string(state.get_error_state()), "[timed_out] late");
    } else {
        EXPECT_EQ(state.get_error_state().code, ConnectionError::no_error);
    }
}

// Names each case "from_to_to" from the status text, for example "connected_to_error", so a
// failure identifies its pair.
INSTANTIATE_TEST_SUITE_P(AllPairs, TransitionTable, ::testing::ValuesIn(all_transitions()),
                         [](const ::testing::TestParamInfo<Transition>& info) {
                             return basecall_service::to_string(info.param.from) + "_to_" +
                                    basecall_service::to_string(info.param.to);
                         });

TEST(ClientConnectionState, StartsDisconnectedWithoutError) {
    ClientConnectionState state;
    EXPECT_EQ(state.get_status(), ClientStatus::disconnected);
    // The text form is "[code] message", so an empty message leaves a trailing space after the
    // bracket.
    EXPECT_EQ(basecall_service::to_string(state.get_error_state()), "[no_error] ");
    // A snapshot taken at construction shows the same status and an empty error message.
    auto snapshot = state.create_snapshot();
    EXPECT_EQ(snapshot->get_status(), ClientStatus::disconnected);
    EXPECT_TRUE(snapshot->get_error_state().message.empty());
}

// The state lives in an inner scope; its destructor delivers everything still queued before
// returning, so the notifications can be read afterwards without calling wait_for.
TEST(ClientConnectionState, NotifiesEveryChangeInOrderWithItsOwnSnapshot) {
    Recorder recorder;
    {
        ClientConnectionState state;
        state.set_status(ClientStatus::preparing_connection);  // before registration: not told
        state.register_change_handler(recorder.handler());
        // Setting the status it already holds still counts as a change and is notified: the first
        // expected pair is preparing_connection to preparing_connection.
        state.set_status(ClientStatus::preparing_connection);
        state.set_status(ClientStatus::loading_config);
        state.set_status(ClientStatus::loading_alignment_index);
        state.set_status(ClientStatus::loading_bed_file);
        state.set_status(ClientStatus::connecting);
        state.set_error({ConnectionError::timed_out, "x"});
        // set_status_if changes the status only when the current one matches its first argument;
        // here error matches and the state moves to disconnected.
        EXPECT_TRUE(state.set_status_if(ClientStatus::error, ClientStatus::disconnected));
        // Destruction delivers everything still queued before it returns.
    }
    const auto got = recorder.notifications();
    const std::vector<std::pair<ClientStatus, ClientStatus>> expected = {
        {ClientStatus::preparing_connection, ClientStatus::preparing_connection},
        {ClientStatus::preparing_connection, ClientStatus::loading_config},
        {ClientStatus::loading_config, ClientStatus::loading_alignment_index},
        {ClientStatus::loading_alignment_index, ClientStatus::loading_bed_file},
        {ClientStatus::loading_bed_file, ClientStatus::connecting},
        {ClientStatus::connecting, ClientStatus::error},
        {ClientStatus::error, ClientStatus::disconnected},
    };
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].old_status, expected[i].first) << i;
        EXPECT_EQ(got[i].new_status, expected[i].second) << i;
        // Every handler call must run on the state's notifier thread, never on the thread that
        // made the change.
        EXPECT_EQ(got[i].thread_name, "conn_state_ntfy") << i;
        const auto text = basecall_service::to_string(got[i].error_state);
        // Only index 5, the connecting to error change, carries an error; the snapshot after
        // leaving error already shows no_error again.
        EXPECT_EQ(text, i == 5 ? "[timed_out] x" : "[no_error] ") << i;
    }
}

TEST(ClientConnectionState, SetStatusIfOnlyChangesFromTheExpectedStatus) {
    Recorder recorder;
    ClientConnectionState state;
    drive_to(state, ClientStatus::connected);
    // Registered after drive_to, so only the two changes below are recorded.
    state.register_change_handler(recorder.handler());

    // The state is connected, not error, so the conditional change is refused and returns false.
    EXPECT_FALSE(state.set_status_if(ClientStatus::error, ClientStatus::disconnected));
    EXPECT_EQ(state.get_status(), ClientStatus::connected);

    state.set_error({ConnectionError::failed, "boom"});
    EXPECT_TRUE(state.set_status_if(ClientStatus::error, ClientStatus::disconnected));
    EXPECT_EQ(state.get_status(), ClientStatus::disconnected);
    // Leaving error through set_status_if clears the stored error code and message.
    EXPECT_EQ(state.get_error_state().code, ConnectionError::no_error);
    EXPECT_TRUE(state.get_error_state().message.empty());

    ASSERT_TRUE(recorder.wait_for(2));
    const auto got = recorder.notifications();
    ASSERT_EQ(got.size(), 2u);  // the refused set_status_if posted nothing
    EXPECT_EQ(got[0].new_status, ClientStatus::error);
    EXPECT_EQ(got[1].old_status, ClientStatus::error);
    EXPECT_EQ(got[1].new_status, ClientStatus::disconnected);
}

TEST(ClientConnectionState, ErrorCanOnlyBeSetWithSetError) {
    ClientConnectionState state;
    // Starts in error with "[failed] driven" so the final check can tell whether the refused calls
    // touched the error.
    drive_to(state, ClientStatus::error);
    try {
        state.set_status(ClientStatus::error);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(),
                     "Contract violation. set_status cannot be used to set an error state");
    }
    try {
        // Even with an expected status that matches, error as the new status is refused by the
        // argument check.
        state.set_status_if(ClientStatus::error, ClientStatus::error);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(),
                     "Contract violation. set_status_if cannot be used to set an error state");
    }
    // Thrown before the lock: the error state was not cleared.
    EXPECT_EQ(basecall_service::to_string(state.get_error_state()), "[failed] driven");
}

// A second registration throws and does not replace the first, so the first handler still receives
// the next change.
TEST(ClientConnectionState, SecondHandlerIsRefusedAndTheFirstKeepsWorking) {
    Recorder first;
    Recorder second;
    ClientConnectionState state;
    state.register_change_handler(first.handler());
    try {
        state.register_change_handler(second.handler());
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(),
                     "Contract violation. A connection state change handler may "
                     "only be registered once.");
    }
    state.set_status(ClientStatus::preparing_connection);
    ASSERT_TRUE(first.wait_for(1));
    // The refused handler was never stored, so its recorder stays empty.
    EXPECT_TRUE(second.notifications().empty());
}

TEST(ClientConnectionState, ThrowingHandlerIsLoggedAndEndsNotification) {
    test_support::LogCapture log;
    Recorder recorder;
    int calls = 0;
    std::mutex mutex;
    std::condition_variable called;
    {
        ClientConnectionState state;
        // Wrapped so every call is both recorded and counted; only the first call throws.
        auto record = recorder.handler();
        state.register_change_handler(
            [&](ClientStatus old_status, std::shared_ptr<ClientConnectionStateSnapshot> snapshot) {
                record(old_status, snapshot);
                std::lock_guard<std::mutex> lock(mutex);
                ++calls;
                called.notify_all();
                if (calls == 1) {
                    throw std::runtime_error("host failed");
                }
            });
        state.set_status(ClientStatus::preparing_connection);
        // Waiting here means the throw has already happened before the next changes are made.
        ASSERT_TRUE(recorder.wait_for(1));
        // The state itself keeps working; only the notifications stop.
        state.set_status(ClientStatus::loading_config);
        state.set_status(ClientStatus::disconnected);
        EXPECT_EQ(state.get_status(), ClientStatus::disconnected);
    }
    // Only one call: after the throw, neither later change reached the handler, even though the
    // destructor drained the queue.
    EXPECT_EQ(calls, 1);
    bool found = false;
    // The exception text is logged on the error channel with a fixed prefix.
    for (const auto& record : log.records()) {
        if (record.message ==
            "Exception thrown in external client state change handler: host failed") {
            found = true;
            EXPECT_EQ(record.channel, "error");
        }
    }
    EXPECT_TRUE(found);
}

TEST(ClientConnectionState, HandlerMayReadTheStateBack) {
    std::mutex mutex;
    std::condition_variable done;
    bool seen = false;
    // Initialised to error so that a handler which never ran cannot pass the final check.
    ClientStatus read_back = ClientStatus::error;
    ClientConnectionState state;
    state.register_change_handler(
        [&](ClientStatus, std::shared_ptr<ClientConnectionStateSnapshot>) {
            // Runs with no lock held: calling back into the state must not deadlock.
            const auto status = state.create_snapshot()->get_status();
            std::lock_guard<std::mutex> lock(mutex);
            read_back = status;
            seen = true;
            done.notify_all();
        });
    state.set_status(ClientStatus::preparing_connection);
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate avoids missing a notify that fired before the wait started; five seconds
    // bounds a hang.
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(5), [&] { return seen; }));
    // The handler reads preparing_connection, so the state is updated before the notification is
    // delivered.
    EXPECT_EQ(read_back, ClientStatus::preparing_connection);
}

TEST(ClientConnectionState, TextForms) {
    using basecall_service::to_string;
    EXPECT_EQ(to_string(ClientStatus::loading_alignment_index), "loading_alignment_index");
    EXPECT_EQ(to_string(ConnectionError::file_load_timeout), "file_load_timeout");
    EXPECT_EQ(to_string(ErrorState{ConnectionError::align_index_no_seq, "m"}),
              "[align_index_no_seq] m");
    std::ostringstream stream;
    // The stream operators write the same text as to_string; a default ErrorState is no_error with
    // an empty message.
    stream << ErrorState{} << "|" << ClientStatus::error << "|" << ConnectionError::failed;
    EXPECT_EQ(stream.str(), "[no_error] |error|failed");
    // A value with no name makes to_string throw runtime_error rather than return any text.
    try {
        to_string(static_cast<ClientStatus>(8));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unrecognised ClientStatus value");
    }
    try {
        to_string(static_cast<ConnectionError>(12));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unrecognised ConnectionError value");
    }
}
