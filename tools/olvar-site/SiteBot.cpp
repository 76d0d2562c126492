/*
 * Plays the message endpoints of a team chat: a webhook whose path ends in a token, and a bot
 * route that needs the bearer token given out by the token route. Both append the raw request body
 * to one mutex-guarded list, which tests read through Messages. Serve returns false for what it
 * does not handle, leaving the response untouched.
 */
#include "tools/olvar-site/SiteBot.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace olvar::site {

namespace {
constexpr const char* kHook = "/open-apis/bot/v2/hook/";
}

void BotRoutes::SetToken(const std::string& token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_token = token;
}

std::vector<std::string> BotRoutes::Messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

void BotRoutes::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

bool BotRoutes::Serve(const httplib::Request& req, httplib::Response& res)
{
    const std::string& path = req.path;
    // Position 0 restricts the search to the start of the path, so this is a prefix test.
    if (path.rfind(kHook, 0) == 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string token = path.substr(strlen(kHook));
        // An empty m_token accepts any token in the path.
        if (req.method != "POST" || (!m_token.empty() && token != m_token)) {
            res.status = 404;
            res.set_content(R"({"code":19001,"msg":"param invalid: incoming webhook access token invalid"})",
                            "application/json");
            return true;
        }
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        // The order matters: each index is reached only after the checks before it have proved the
        // key exists.
        if (body.is_discarded() || !body.is_object() || !body.contains("msg_type") || body["msg_type"] != "text" ||
            !body.contains("content") || !body["content"].is_object() || !body["content"].contains("text")) {
            res.status = 400;
            res.set_content(R"({"code":9499,"msg":"Bad Request"})", "application/json");
            return true;
        }
        m_messages.push_back(req.body);
        res.set_content(R"({"code":0,"msg":"success","data":{}})", "application/json");
        return true;
    }
    if (path == "/open-apis/auth/v3/tenant_access_token/internal" && req.method == "POST") {
        res.set_content(R"({"code":0,"msg":"ok","tenant_access_token":"t-local","expire":7200})", "application/json");
        return true;
    }
    if (path == "/open-apis/im/v1/messages" && req.method == "POST") {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Must stay equal to the token the route above hands out.
        if (req.get_header_value("Authorization") != "Bearer t-local") {
            res.status = 401;
            res.set_content(R"({"code":99991663,"msg":"invalid token"})", "application/json");
            return true;
        }
        m_messages.push_back(req.body);
        res.set_content(R"({"code":0,"msg":"success","data":{}})", "application/json");
        return true;
    }
    return false;
}

}  // namespace olvar::site
