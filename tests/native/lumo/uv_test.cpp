// Request records whose waiter gave up: libuv still completes them, into memory that must still be theirs.
// Under the sanitizer build, a completion written into a freed record fails these tests.
#include <gtest/gtest.h>

#include "lumo/array.h"
#include "lumo/uv.h"

namespace {

struct UvTest : ::testing::Test {
    void *loop = lumoUvLoopInit();
    lumoArrayS *conn = lumoArrayNew(4, sizeof(lumoUvConnection));
    lumoUvReq *serveReq = nullptr;
    void *server = nullptr;

    // A listening stream on a free loopback port, which accepts and never sends.
    int listen() {
        serveReq = lumoUvCreateReq(loop);
        server = lumoUvTcpServe(serveReq, conn, "127.0.0.1", 0);
        EXPECT_NE(server, nullptr);
        return lumoUvStreamPort(server);
    }
    // Runs the loop until `done` holds or about two seconds have passed.
    template <class F> bool runUntil(F done) {
        double end = lumoTimerTick() + 2;
        while (!done() && lumoTimerTick() < end) {
            lumoUvLoopStep(loop);
            lumoUvSleep(1);
        }
        return done();
    }
    void TearDown() override {
        for (u32 i = 0; i < lumoArrayCount(conn); i++)
            lumoUvStreamClose(static_cast<lumoUvConnection *>(lumoArrayItem(conn, i))->handle);
        if (server) lumoUvStreamClose(server);
        lumoUvReqFree(serveReq);
        runUntil([&] { return !lumoUvLoopStatus(loop); });
        EXPECT_FALSE(lumoUvLoopStatus(loop)) << "every handle and request ended";
        lumoArrayFree(conn);
    }
};

TEST_F(UvTest, ConnectCompletesWithTheStream) {
    int port = listen();
    lumoUvReq *r = lumoUvCreateReq(loop);
    EXPECT_EQ(r->status, 1);
    lumoUvTcpConnect(r, "127.0.0.1", static_cast<u16>(port));
    EXPECT_EQ(r->status, 0);
    ASSERT_TRUE(runUntil([&] { return r->status == 1 && lumoArrayCount(conn) == 1; }));
    EXPECT_EQ(r->result, 0);
    ASSERT_NE(r->payload, nullptr);
    lumoUvStreamClose(r->payload);
    r->payload = nullptr; // taken
    lumoUvReqFree(r);
}

TEST_F(UvTest, AConnectGivenUpAndReleasedIsCompletedIntoItsOwnRecord) {
    int port = listen();
    for (int round = 0; round < 8; round++) {
        lumoUvReq *r = lumoUvCreateReq(loop);
        lumoUvTcpConnect(r, "127.0.0.1", static_cast<u16>(port));
        ASSERT_EQ(r->status, 0);
        EXPECT_EQ(lumoUvReqAbandon(r), 1) << "libuv still holds the request";
        lumoUvReqFree(r); // the script's finaliser: the completion frees it
    }
    EXPECT_TRUE(runUntil([&] { return !lumoUvLoopStatus(loop) || lumoArrayCount(conn) > 0; }));
}

TEST_F(UvTest, ALookupGivenUpStaysBusyUntilItEnds) {
    lumoUvReq *r = lumoUvCreateReq(loop);
    lumoUvDNSLookup(r, "localhost");
    ASSERT_EQ(r->status, 0);
    ASSERT_EQ(lumoUvReqAbandon(r), 1);
    // The waiter must not reuse the record while the lookup may still write into it.
    lumoUvTcpConnect(r, "127.0.0.1", 9);
    EXPECT_EQ(r->status, 1);
    EXPECT_LT(r->result, 0);
    EXPECT_EQ(r->payload, nullptr);
    lumoUvReqFree(r);
    lumoUvReq *r2 = lumoUvCreateReq(loop);
    lumoUvDNSLookup(r2, "localhost");
    lumoUvReqFree(r2); // released without being given up first
}

TEST_F(UvTest, ALookupOfLocalhostGivesIPv4Addresses) {
    lumoUvReq *r = lumoUvCreateReq(loop);
    lumoUvDNSLookup(r, "localhost");
    ASSERT_TRUE(runUntil([&] { return r->status == 1; }));
    auto *a = static_cast<lumoArrayS *>(r->payload);
    ASSERT_NE(a, nullptr);
    if (r->result == 0 && lumoArrayCount(a) > 0) {
        auto *ip = static_cast<iaddr *>(lumoArrayItem(a, 0));
        EXPECT_EQ(ip->a, 127);
    }
    lumoArrayFree(a);
    r->payload = nullptr; // taken
    lumoUvReqFree(r);
}

// A result that arrived after its waiter went away (a coroutine ended, the program closing) is released with the
// record: the sanitizer build's leak checker fails this test otherwise.
TEST_F(UvTest, AResultNeverTakenIsReleasedWithItsRecord) {
    lumoUvReq *r = lumoUvCreateReq(loop);
    lumoUvDNSLookup(r, "localhost");
    ASSERT_TRUE(runUntil([&] { return r->status == 1; }));
    lumoUvReqFree(r);
    int port = listen();
    lumoUvReq *c = lumoUvCreateReq(loop);
    lumoUvTcpConnect(c, "127.0.0.1", static_cast<u16>(port));
    ASSERT_TRUE(runUntil([&] { return c->status == 1 && lumoArrayCount(conn) == 1; }));
    ASSERT_NE(c->payload, nullptr);
    lumoUvReqFree(c); // its stream is closed with it
}

TEST_F(UvTest, AReadOnASilentStreamEndsWhenTheStreamCloses) {
    int port = listen();
    lumoUvReq *r = lumoUvCreateReq(loop);
    lumoUvTcpConnect(r, "127.0.0.1", static_cast<u16>(port));
    ASSERT_TRUE(runUntil([&] { return r->status == 1; }));
    void *s = r->payload;
    ASSERT_NE(s, nullptr);
    r->payload = nullptr; // taken
    lumoUvStreamRead(r, s);
    EXPECT_EQ(r->status, 0);
    lumoUvLoopStep(loop);
    EXPECT_EQ(r->status, 0) << "nothing arrives";
    EXPECT_EQ(lumoUvReqAbandon(r), 0) << "a read can be stopped at once";
    lumoUvStreamClose(s);
    lumoUvReqFree(r);
}

TEST_F(UvTest, AWriteThatCannotBeQueuedLeavesTheRecordComplete) {
    lumoUvReq *r = lumoUvCreateReq(loop);
    int port = listen();
    lumoUvTcpConnect(r, "127.0.0.1", static_cast<u16>(port));
    ASSERT_TRUE(runUntil([&] { return r->status == 1; }));
    void *s = r->payload;
    r->payload = nullptr; // taken
    lumoUvStreamClose(s);
    char text[] = "x";
    EXPECT_LT(lumoUvStreamWrite(r, s, text, 1), 0);
    EXPECT_EQ(r->status, 1);
    lumoUvReqFree(r);
}

TEST(UvTimer, TickIsMonotonicSeconds) {
    double a = lumoTimerTick();
    lumoUvSleep(5);
    double b = lumoTimerTick();
    EXPECT_GE(b - a, 0.004);
    EXPECT_LT(b - a, 5.0);
    EXPECT_STRNE(lumoVersionLibUv(), "");
    EXPECT_STREQ(lumoUvError(-1), "operation not permitted");
}

} // namespace
