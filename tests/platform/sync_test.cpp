#include "platform/sync.hpp"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
namespace p = vesk::platform;

namespace {
constexpr auto kLong = 10s;  // generous: only reached when something is broken
}

TEST(Channel, DrainsQueuedValuesBeforeReportingClosed) {
    auto [tx, rx] = p::channel<int>(4);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    tx.reset();  // last sender gone while values are still queued
    EXPECT_EQ(*rx.recv({}, kLong), 1);
    EXPECT_EQ(*rx.recv({}, kLong), 2);
    EXPECT_EQ(rx.recv({}, kLong).status, p::RecvStatus::Closed);
}

TEST(Channel, ClosesOnlyWhenEveryCopyOfTheSenderIsGone) {
    auto [tx, rx] = p::channel<int>(1);
    auto copy = tx;
    tx.reset();
    EXPECT_EQ(rx.try_recv().status, p::RecvStatus::Timeout);  // copy still open
    copy.reset();
    EXPECT_EQ(rx.try_recv().status, p::RecvStatus::Closed);
}

TEST(Channel, SendBlocksWhenFullUntilRoomAppears) {
    auto [tx, rx] = p::channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    EXPECT_EQ(tx.try_send(2), p::Sender<int>::TrySend::Full);
    std::atomic<bool> sent{false};
    std::jthread producer([&, tx = tx]() mutable { sent = tx.send(2); });
    EXPECT_EQ(*rx.recv({}, kLong), 1);  // makes room for the blocked send
    EXPECT_EQ(*rx.recv({}, kLong), 2);
    producer.join();
    EXPECT_TRUE(sent);
}

TEST(Channel, DroppingTheReceiverFailsPendingAndLaterSends) {
    auto [tx, rx] = p::channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    auto [started_tx, started_rx] = p::oneshot<bool>();
    std::atomic<bool> result{true};
    std::jthread producer([&, tx = tx, s = std::move(started_tx)]() mutable {
        s.send(true);
        result = tx.send(2);  // blocks: the channel is full
    });
    ASSERT_TRUE(started_rx.recv({}, kLong));
    { auto gone = std::move(rx); }
    producer.join();  // would hang if the blocked send were not woken
    EXPECT_FALSE(result);
    EXPECT_FALSE(tx.send(3));
    EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, CloseRefusesSendsButKeepsQueuedValues) {
    auto [tx, rx] = p::channel<std::string>(4);
    ASSERT_TRUE(tx.send("kept"));
    rx.close();
    EXPECT_FALSE(tx.send("refused"));
    EXPECT_EQ(*rx.recv({}, kLong), "kept");
    EXPECT_EQ(rx.recv({}, kLong).status, p::RecvStatus::Closed);
}

TEST(Channel, ReceiveEndsOnTimeoutAndOnStop) {
    auto [tx, rx] = p::channel<int>(1);
    EXPECT_EQ(rx.recv({}, 20ms).status, p::RecvStatus::Timeout);

    std::stop_source stop;
    std::jthread stopper([&] { stop.request_stop(); });
    EXPECT_EQ(rx.recv(stop.get_token()).status, p::RecvStatus::Stopped);  // no timeout: only the stop ends it

    std::stop_source stop2;
    stop2.request_stop();
    ASSERT_TRUE(tx.send(7));
    EXPECT_EQ(*rx.recv(stop2.get_token()), 7);  // a queued value wins over a stop
}

TEST(Channel, SendEndsOnStopWhenFull) {
    auto [tx, rx] = p::channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    std::stop_source stop;
    std::jthread stopper([&] { stop.request_stop(); });
    EXPECT_FALSE(tx.send(2, stop.get_token()));
}

TEST(Channel, ManyProducersOneConsumerLoseNothingAndKeepPerProducerOrder) {
    constexpr int kProducers = 4, kEach = 5000;
    auto [tx, rx] = p::channel<std::pair<int, int>>(8);
    std::vector<std::jthread> producers;
    for (int id = 0; id < kProducers; ++id)
        producers.emplace_back([id, tx = tx]() mutable {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send({id, i}));
        });
    tx.reset();
    std::vector<int> next(kProducers, 0);
    int total = 0;
    while (auto r = rx.recv({}, kLong)) {
        auto [id, i] = *r;
        ASSERT_EQ(i, next[id]) << "producer " << id << " out of order";
        ++next[id];
        ++total;
    }
    EXPECT_EQ(total, kProducers * kEach);
}

TEST(Channel, ReceiveAllTakesABurstInOneCallAndALoneValueAtOnce) {
    auto [tx, rx] = p::channel<int>(8);
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(tx.send(i));
    std::vector<int> got;
    ASSERT_EQ(rx.recv_all(got, {}, kLong), p::RecvStatus::Value);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5}));
    got.clear();
    EXPECT_EQ(rx.try_recv_all(got), p::RecvStatus::Timeout);
    EXPECT_TRUE(got.empty());

    // A receiver already waiting returns with a lone value instead of waiting
    // for company: the result arrives long before the generous time-out.
    auto [done_tx, done_rx] = p::channel<std::vector<int>>(1);
    std::jthread receiver([&rx, done_tx = done_tx]() mutable {
        std::vector<int> lone;
        rx.recv_all(lone);  // no time-out: only a value or the close ends it
        done_tx.send(lone);
    });
    ASSERT_TRUE(tx.send(6));
    auto lone = done_rx.recv({}, kLong);
    ASSERT_TRUE(lone) << "a lone value was held back";
    EXPECT_EQ(*lone, (std::vector<int>{6}));

    tx.reset();
    EXPECT_EQ(rx.recv_all(got, {}, kLong), p::RecvStatus::Closed);
    EXPECT_EQ(rx.try_recv_all(got), p::RecvStatus::Closed);
}

TEST(Channel, SendAllDeliversMoreThanTheCapacityInOrderAndFailsWithoutReceiver) {
    auto [tx, rx] = p::channel<int>(2);
    std::vector<int> values(50);
    std::iota(values.begin(), values.end(), 0);
    std::jthread producer([&, tx = tx]() mutable {
        EXPECT_TRUE(tx.send_all(values));  // blocks for room stretch by stretch
        EXPECT_TRUE(values.empty());
    });
    tx.reset();
    std::vector<int> got;
    while (rx.recv_all(got, {}, kLong) == p::RecvStatus::Value) {
    }
    producer.join();
    std::vector<int> want(50);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(got, want);

    auto [tx2, rx2] = p::channel<int>(2);
    std::vector<int> more{1, 2, 3};
    std::jthread blocked([&] { EXPECT_FALSE(tx2.send_all(more)); });  // ends when the receiver leaves
    { auto gone = std::move(rx2); }
    blocked.join();
}

TEST(Channel, TheReceiverSeesWhetherMoreOfTheBurstFollows) {
    auto [tx, rx] = p::channel<int>(4);
    std::vector<int> got;
    auto take = [&] {
        got.clear();
        EXPECT_EQ(rx.recv_all(got, {}, kLong), p::RecvStatus::Value);
        return rx.more_follows();
    };
    std::vector<int> part{1, 2};
    ASSERT_TRUE(tx.send_all(part, {}, true));
    EXPECT_TRUE(take());
    part = {3};
    ASSERT_TRUE(tx.send_all(part));  // the end of the burst
    EXPECT_FALSE(take());

    // The burst's last stretch decides, whatever the takes before it saw.
    part = {4};
    ASSERT_TRUE(tx.send_all(part, {}, true));
    ASSERT_TRUE(tx.send(5));
    EXPECT_FALSE(take());
    EXPECT_EQ(got, (std::vector<int>{4, 5}));

    // More than fits: the stretches before the last say more follows.
    std::vector<bool> seen;
    std::jthread producer([&, tx = tx]() mutable {
        std::vector<int> many(10);
        EXPECT_TRUE(tx.send_all(many));
    });
    for (size_t n = 0; n < 10; n += got.size()) seen.push_back(take());
    producer.join();
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.back());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 1);
}

TEST(Oneshot, DeliversOnceOrReportsTheSenderGone) {
    {
        auto [tx, rx] = p::oneshot<int>();
        EXPECT_TRUE(tx.send(5));
        EXPECT_FALSE(tx.send(6));  // a second answer is refused
        EXPECT_EQ(*rx.recv({}, kLong), 5);
    }
    {
        auto [tx, rx] = p::oneshot<int>();
        std::jthread t([tx = std::move(tx)]() mutable { (void)tx; });  // dropped unanswered
        EXPECT_EQ(rx.recv({}, kLong).status, p::RecvStatus::Closed);
    }
}

TEST(Watch, ReceiversSeeTheLatestValueAndTheSenderLeaving) {
    auto [tx, rx] = p::watch<int>(0);
    EXPECT_FALSE(rx.has_changed());  // the initial value counts as seen
    EXPECT_EQ(rx.changed({}, 20ms).status, p::RecvStatus::Timeout);

    tx.send(1);
    tx.send(2);
    auto other = rx;  // copies track their own "seen" mark
    EXPECT_EQ(*rx.changed({}, kLong), 2);  // intermediate values may be skipped
    EXPECT_FALSE(rx.has_changed());
    EXPECT_TRUE(other.has_changed());

    std::jthread t([tx = std::move(tx)]() mutable { tx.send(3); });
    EXPECT_EQ(*rx.changed({}, kLong), 3);
    t.join();
    EXPECT_EQ(rx.changed({}, kLong).status, p::RecvStatus::Closed);
    EXPECT_TRUE(rx.sender_gone());
    EXPECT_EQ(rx.current(), 3);
}

TEST(Watch, OnChangeWakesAReceiveOnAnotherChannel) {
    auto [wtx, wrx] = p::watch<bool>(false);
    auto [tx, rx] = p::channel<int>(4);
    std::stop_source wake;
    auto sub = wrx.on_change([&] { wake.request_stop(); });

    std::jthread t([w = &wtx] { w->send(true); });
    EXPECT_EQ(rx.recv(wake.get_token(), kLong).status, p::RecvStatus::Stopped);  // no event, yet awake
    t.join();
    EXPECT_TRUE(wrx.borrow_and_mark());

    std::stop_source second;
    auto sub2 = wrx.on_change([&] { second.request_stop(); });
    sub2.reset();  // unsubscribed: a send no longer reaches it
    wtx.send(false);
    EXPECT_FALSE(second.stop_requested());

    std::stop_source gone;
    auto sub3 = wrx.on_change([&] { gone.request_stop(); });
    { auto dropped = std::move(wtx); }  // the sender leaving counts as a change
    EXPECT_TRUE(gone.stop_requested());
}

TEST(Spawn, RunsDetachedAndSurvivesAThrowingTask) {
    vesk::test::ScopedEnv no_log("LOG_FILE", "off");  // the failure is logged; keep it out of the home
    auto [done_tx, done_rx] = p::channel<int>(1);
    // The task holds the sender until its thread ends, after the failure is reported.
    p::spawn("thrower", [tx = std::move(done_tx)] { throw std::runtime_error("boom"); });
    EXPECT_EQ(done_rx.recv({}, kLong).status, p::RecvStatus::Closed);

    auto [tx, rx] = p::oneshot<int>();
    p::spawn("worker", [tx = std::move(tx)]() mutable { tx.send(42); });
    EXPECT_EQ(*rx.recv({}, kLong), 42);
}
