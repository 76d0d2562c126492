// catalogue talks to the web database over HTTP: a cpp-httplib query round trip.
#include <gtest/gtest.h>

#include "tests/kit/TestKit.h"

TEST(CatalogueSmoke, QueryAgainstLoopbackDatabase)
{
    testkit::LoopbackServer srv;
    srv.Http().Get("/dbfind.php", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("[{\"table\":\"" + req.get_param_value("table") + "\"}]", "application/json");
    });
    ASSERT_TRUE(srv.Start());
    httplib::Client cli("127.0.0.1", srv.Port());
    auto res = cli.Get("/dbfind.php?table=dava_book");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "[{\"table\":\"dava_book\"}]");
}
