#include "platform/message_queue.h"
#include "platform/sync.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace qz::platform {
namespace {

using testing::ElementsAre;
using namespace std::chrono_literals;

constexpr Milliseconds long_bound = 10s; // only reached when something is broken
constexpr uint32_t private_message = window_message::first_private + 1;

// A thread that owns one window and pumps its queue until it is told to quit.
class PumpingThread {
public:
    explicit PumpingThread(WindowProcedure procedure)
    {
        thread_ = std::thread([this, procedure = std::move(procedure)] {
            window_ = create_window("Test", "pump", procedure);
            ready_.set();
            Message message;
            for (GetResult got; (got = get_message(message, 0, long_bound)) == GetResult::message;)
                dispatch_message(message);
        });
        EXPECT_TRUE(ready_.wait(long_bound));
    }
    ~PumpingThread()
    {
        send_message(window_, quit_request, 0, 0, long_bound);
        thread_.join();
    }
    WindowHandle window() const { return window_; }

    static constexpr uint32_t quit_request = window_message::first_private + 99;

    // Answers the quit request for a procedure that has nothing else to do with it.
    static bool handled_quit(uint32_t message)
    {
        if (message != quit_request)
            return false;
        post_quit_message(0);
        return true;
    }

private:
    std::thread thread_;
    Event ready_{Event::Reset::manual};
    WindowHandle window_ = 0;
};

TEST(MessageQueue, PostedMessagesArriveInOrderForTheWindowAskedFor)
{
    std::vector<WParam> seen;
    auto procedure = [&](WindowHandle, uint32_t message, WParam wparam, LParam) -> LResult {
        if (message == private_message)
            seen.push_back(wparam);
        return 0;
    };
    WindowHandle first = create_window("Test", "first", procedure);
    WindowHandle second = create_window("Test", "second", procedure);
    EXPECT_EQ(find_window("Test", "second"), second);
    EXPECT_EQ(find_window("Test", "third"), 0u);
    for (WParam n : {1, 2, 3})
        EXPECT_TRUE(post_message(n == 2 ? second : first, private_message, n, 0));
    Message message;
    ASSERT_EQ(get_message(message, second, long_bound), GetResult::message);
    dispatch_message(message);
    post_quit_message(7);
    while (get_message(message, 0, long_bound) == GetResult::message)
        dispatch_message(message);
    EXPECT_EQ(message.message, window_message::quit);
    EXPECT_EQ(message.wparam, 7u);
    EXPECT_THAT(seen, ElementsAre(2, 1, 3));
    EXPECT_EQ(get_message(message, 0, 1ms), GetResult::timed_out);

    EXPECT_TRUE(post_message(first, private_message, 4, 0));
    EXPECT_TRUE(destroy_window(first));
    EXPECT_FALSE(peek_message(message, 0, PeekMode::remove)); // its message went with it
    EXPECT_FALSE(post_message(first, private_message, 5, 0));
    EXPECT_FALSE(send_message(first, private_message, 5, 0, long_bound).answered());
    EXPECT_TRUE(destroy_window(second));
}

TEST(MessageQueue, ASentMessageRunsOnTheOwnersThreadWhileTheSenderServesItsOwnWindow)
{
    std::thread::id owner_thread;
    WindowHandle back = 0;
    std::atomic<int> handled_by_sender{0};
    std::thread::id sender_thread = std::this_thread::get_id();
    PumpingThread owner([&](WindowHandle, uint32_t message, WParam wparam, LParam) -> LResult {
        if (PumpingThread::handled_quit(message))
            return 0;
        owner_thread = std::this_thread::get_id();
        // The sender is blocked in its own send; it still answers this.
        SendResult inner = send_message(back, private_message, wparam, 0, long_bound);
        return inner.answered() ? inner.result + 1 : -1;
    });
    back = create_window("Test", "back", [&](WindowHandle, uint32_t, WParam wparam, LParam) -> LResult {
        handled_by_sender++;
        EXPECT_EQ(std::this_thread::get_id(), sender_thread);
        return static_cast<LResult>(wparam * 10);
    });
    SendResult result = send_message(owner.window(), private_message, 4, 0, long_bound);
    ASSERT_TRUE(result.answered());
    EXPECT_EQ(result.result, 41);
    EXPECT_EQ(handled_by_sender, 1);
    EXPECT_NE(owner_thread, std::this_thread::get_id());
    destroy_window(back);
}

TEST(MessageQueue, ASenderGivesUpAtItsBoundAndTheCopiedDataOutlivesIt)
{
    Event go(Event::Reset::manual);
    std::vector<uint8_t> received;
    WindowHandle window = 0;
    Event created(Event::Reset::manual);
    std::thread owner([&] {
        window = create_window("Test", "late", [&](WindowHandle, uint32_t message, WParam, LParam lparam) -> LResult {
            if (message == window_message::copy_data) {
                ByteSpan bytes = copy_data_of(lparam).bytes();
                received.assign(bytes.begin(), bytes.end());
            }
            return 1;
        });
        created.set();
        EXPECT_TRUE(go.wait(long_bound)); // not pumping yet
        Message message;
        EXPECT_FALSE(peek_message(message, 0, PeekMode::remove)); // handles the late copy-data message
    });
    ASSERT_TRUE(created.wait(long_bound));
    std::vector<uint8_t> data = {1, 2, 3, 4};
    EXPECT_EQ(send_copy_data(window, 0, 0, data, 20ms).outcome, SendResult::Outcome::timed_out);
    data.assign(4, 0xEE);
    EXPECT_FALSE(post_message(window, window_message::copy_data, 0, 0));
    go.set();
    owner.join();
    EXPECT_THAT(received, ElementsAre(1, 2, 3, 4));
    // The thread's end took its window, and a sender finds none.
    EXPECT_FALSE(is_window(window));
    EXPECT_EQ(send_message(window, private_message, 0, 0, long_bound).outcome, SendResult::Outcome::no_window);
}

TEST(MessageQueue, ASenderThatWaitsForAnEndingThreadIsAnswered)
{
    WindowHandle window = 0;
    Event created(Event::Reset::manual), sent(Event::Reset::manual);
    std::thread owner([&] {
        window = create_window("Test", "ending", default_window_procedure);
        created.set();
        EXPECT_TRUE(sent.wait(long_bound)); // then ends without pumping
    });
    ASSERT_TRUE(created.wait(long_bound));
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        sent.set();
    });
    EXPECT_EQ(send_message(window, private_message, 0, 0, long_bound).outcome, SendResult::Outcome::no_window);
    owner.join();
    releaser.join();
}

TEST(MessageQueue, AProcedureWhoseStateDestroysAWindowMayGoWithItsThread)
{
    struct Closer {
        WindowHandle window = 0;
        ~Closer() { destroy_window(window); }
    };
    WindowHandle survivor = create_window("Test", "survivor", default_window_procedure);
    std::thread owner([&] {
        auto closer = std::make_shared<Closer>();
        closer->window = survivor;
        create_window("Test", "doomed", [closer](WindowHandle, uint32_t, WParam, LParam) -> LResult { return 0; });
    });
    owner.join();
    EXPECT_FALSE(is_window(survivor));
}

TEST(MessageQueue, ATimerKeepsAtMostOneMessageWaitingUntilItIsKilled)
{
    WindowHandle window = create_window("Test", "timer", default_window_procedure);
    WindowHandle other = create_window("Test", "other", default_window_procedure);
    EXPECT_FALSE(kill_timer(window, 3));
    ASSERT_TRUE(set_timer(window, 3, 100ms));
    Message message;
    ASSERT_EQ(get_message(message, window, long_bound), GetResult::message);
    EXPECT_EQ(message.message, window_message::timer);
    EXPECT_EQ(message.wparam, 3u);
    EXPECT_EQ(get_message(message, other, 150ms), GetResult::timed_out); // another window's timer is not its own
    std::this_thread::sleep_for(250ms);                                  // several periods pass
    EXPECT_TRUE(peek_message(message, window, PeekMode::keep));
    EXPECT_TRUE(peek_message(message, window, PeekMode::remove));
    EXPECT_FALSE(peek_message(message, window, PeekMode::remove));
    EXPECT_TRUE(kill_timer(window, 3));
    EXPECT_EQ(get_message(message, window, 250ms), GetResult::timed_out);
    destroy_window(window);
    destroy_window(other);
}

TEST(Event, ManualReleasesEveryWaiterAndAutomaticOne)
{
    Event manual(Event::Reset::manual);
    EXPECT_FALSE(manual.wait(1ms));
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] { released += manual.wait(long_bound); });
    manual.set();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(released, 3);
    EXPECT_TRUE(manual.is_set());
    manual.reset();
    EXPECT_FALSE(manual.is_set());

    Event automatic(Event::Reset::automatic, true);
    EXPECT_TRUE(automatic.wait(1ms));
    EXPECT_FALSE(automatic.wait(1ms));

    auto created = create_named_event("attach_7", Event::Reset::manual, false);
    EXPECT_EQ(open_named_event("attach_7"), created);
    EXPECT_EQ(create_named_event("attach_7", Event::Reset::automatic, true), created);
    created.reset();
    EXPECT_EQ(open_named_event("attach_7"), nullptr);
}

// Signals that pass between two threads faster than a sleeper wakes, and slower: none is lost and none counts twice,
// and a waiter may free its event the moment it returns.
TEST(Event, AutomaticGivesEachSignalToOneWaiterWhetherItSpinsOrSleeps)
{
    Event ping(Event::Reset::automatic), pong(Event::Reset::automatic);
    std::atomic<int> missed{0};
    std::thread partner([&] {
        for (int i = 0; i < 2000; ++i) {
            missed += !ping.wait(long_bound);
            pong.set();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        if (i % 500 == 0)
            std::this_thread::sleep_for(5ms); // past the spin: the partner sleeps on the event
        ping.set();
        missed += !pong.wait(long_bound);
    }
    partner.join();
    EXPECT_EQ(missed, 0);

    Event shared(Event::Reset::automatic);
    std::atomic<int> released{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 3; ++i)
        sleepers.emplace_back([&] { released += shared.wait(long_bound); });
    std::this_thread::sleep_for(20ms);
    for (int expected = 1; expected <= 3; ++expected) {
        shared.set();
        while (released < expected)
            std::this_thread::yield();
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(released, expected);
    }
    for (std::thread& sleeper : sleepers)
        sleeper.join();

    for (int i = 0; i < 200; ++i) {
        auto* handed = new Event(Event::Reset::automatic);
        std::thread waiter([handed] {
            EXPECT_TRUE(handed->wait(long_bound));
            delete handed;
        });
        if (i % 2)
            std::this_thread::sleep_for(100us);
        handed->set();
        waiter.join();
    }
}

// Whether each wait of one waiter looks before it sleeps, for waits given as {start, length} in microseconds.
std::vector<bool> looks_of(const std::vector<std::pair<int64_t, int64_t>>& waits)
{
    AnswerTimes times;
    const AnswerTimes::Clock::time_point origin{std::chrono::hours(1)};
    std::vector<bool> looks;
    for (const auto& [start, length] : waits) {
        const auto started = origin + std::chrono::microseconds(start);
        looks.push_back(times.start_wait(started));
        times.end_wait(started, started + std::chrono::microseconds(length));
    }
    return looks;
}

// `count` waits of `length` each, one every `period`, from `first` on.
std::vector<std::pair<int64_t, int64_t>> rounds(int count, int64_t period, int64_t length, int64_t first = 0)
{
    std::vector<std::pair<int64_t, int64_t>> waits;
    for (int i = 0; i < count; ++i)
        waits.push_back({first + i * period, length});
    return waits;
}

int64_t count_looks(const std::vector<bool>& looks, size_t from)
{
    return std::count(looks.begin() + static_cast<std::ptrdiff_t>(from), looks.end(), true);
}

// A step's round of 36 us: the event thread waits 8 us at a time for a partner at work, while the client and the
// program each wait 30 us for a partner that waits itself.
TEST(AnswerTimes, OnlyTheWaiterWhoseWaitsAreAShortPartOfItsRoundLooks)
{
    EXPECT_THAT(looks_of(rounds(6, 36, 8)), ElementsAre(true, true, true, true, true, true));
    EXPECT_THAT(looks_of(rounds(6, 36, 30)), ElementsAre(true, false, false, false, false, false));
    // Half the round still looks: of two threads that pass a token back and forth, one looks at most.
    EXPECT_THAT(looks_of(rounds(4, 36, 18)), ElementsAre(true, true, true, true));

    // The partner turns slow, and fast again: the waiter follows within a few waits either way.
    auto changing = rounds(10, 36, 8);
    for (auto [start, length] : rounds(10, 36, 34, 360))
        changing.push_back({start, length});
    for (auto [start, length] : rounds(10, 36, 8, 720))
        changing.push_back({start, length});
    const std::vector<bool> looks = looks_of(changing);
    EXPECT_TRUE(std::all_of(looks.begin(), looks.begin() + 10, std::identity()));
    EXPECT_FALSE(std::any_of(looks.begin() + 14, looks.begin() + 20, std::identity()));
    EXPECT_TRUE(std::all_of(looks.begin() + 26, looks.end(), std::identity()));
}

// One wait that lasts a second, as for a program that runs to a breakpoint, or a second's pause between two waits
// counts as a bounded one: neither keeps the waiter sleeping, or looking, for long after it.
TEST(AnswerTimes, ALongWaitOrPauseWeighsOnlyTheNextFewWaits)
{
    auto after_long_wait = rounds(4, 36, 8);
    after_long_wait.push_back({144, 1'000'000});
    for (auto [start, length] : rounds(20, 36, 8, 1'000'180))
        after_long_wait.push_back({start, length});
    EXPECT_GE(count_looks(looks_of(after_long_wait), 15), 10);

    auto after_pause = rounds(4, 36, 30);
    for (auto [start, length] : rounds(20, 36, 30, 1'000'000))
        after_pause.push_back({start, length});
    EXPECT_LE(count_looks(looks_of(after_pause), 4), 10);
}

TEST(CriticalSection, IsReenteredByItsHolderAndRefusedToOthersPastTheBound)
{
    CriticalSection section;
    ASSERT_TRUE(section.enter(1ms));
    ASSERT_TRUE(section.enter(1ms));
    EXPECT_EQ(section.depth_of_this_thread(), 2);
    std::thread other([&] {
        EXPECT_FALSE(section.try_enter());
        EXPECT_FALSE(section.leave());
        CriticalSectionScope scope(section, long_bound); // waits until the holder has left twice
        EXPECT_TRUE(scope.entered());
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(section.leave());
    EXPECT_TRUE(section.leave());
    EXPECT_FALSE(section.leave());
    other.join();
    EXPECT_TRUE(section.try_enter());
    EXPECT_TRUE(section.leave());
}

} // namespace
} // namespace qz::platform
