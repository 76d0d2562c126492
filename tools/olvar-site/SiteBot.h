// The team-chat routes of the local site: the group webhook (a POST of a JSON
// text message to /open-apis/bot/v2/hook/<token>) and the bot application's
// token and message routes. Tests read what arrived:
//
//   site.Bot().SetToken("0c6f...");   // the token the webhook path must end in
//   site.Bot().Messages();            // the bodies the webhook took, in order
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace olvar::site {

class BotRoutes
{
public:
    // Empty (the default): any token is taken.
    void SetToken(const std::string& token);
    // Bodies the webhook and the message route took.
    std::vector<std::string> Messages() const;
    void Clear();
    bool Serve(const httplib::Request& req, httplib::Response& res);

private:
    mutable std::mutex m_mutex;
    std::string m_token;
    std::vector<std::string> m_messages;
};

}  // namespace olvar::site
