// The messaging-platform routes of the local site (see SiteWx.h).
#include "tools/olvar-site/SiteWx.h"
#include "tools/olvar-site/Site.h"
#include "tools/olvar-site/SiteForm.h"

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <nlohmann/json.hpp>

namespace olvar::site {

namespace {

using Json = nlohmann::ordered_json;

// Steady time in milliseconds, so changes to the wall clock cannot shorten or stretch a hold or a
// demo delay. Only differences between two readings mean anything.
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string RandomText(size_t n)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    // The bounds are inclusive and sizeof counts the closing zero: 62 characters give a size of
    // 63, so the last index is 61.
    std::uniform_int_distribution<size_t> pick(0, sizeof(kChars) - 2);
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += kChars[pick(rd)];
    return s;
}

// The platform writes "/" in JSON strings as "\/"; so do we.
std::string PlatformJson(const Json& j)
{
    // The replace handler swaps invalid UTF-8 for a substitute character where dump would
    // otherwise throw. A slash can only occur inside a JSON string, so escaping each one in the
    // finished text keeps it valid: "a/b" becomes "a\/b".
    std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace), out;
    for (char c : text) {
        if (c == '/')
            out += '\\';
        out += c;
    }
    return out;
}

void ErrJson(httplib::Response& res, int code, const char* msg)
{
    res.set_content(Json{{"errcode", code}, {"errmsg", msg}}.dump(), "application/json");
}

// Builds a script that sets two globals; 404 gives window.wx_errcode=404;window.wx_code='';. The
// login code goes between the quotes unescaped, which holds because RandomText yields only letters
// and digits.
std::string PollAnswer(int code, const std::string& loginCode = std::string())
{
    return "window.wx_errcode=" + std::to_string(code) + ";window.wx_code='" + loginCode + "';";
}

}  // namespace

WxRoutes::WxRoutes()
{
    Reset();
}

// Leaves m_nDemoMs and m_bShutdown as they are. Held polls are not woken here: one finds its code
// gone at its next wake-up and answers 402.
void WxRoutes::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_user = WxUser{"oDemoUnion0001", "oDemoOpen0001", "Demo user", "/pelo/icon/demo.png"};
    m_apps.clear();
    m_nHoldMs = 0;
    m_pollCodes.clear();
    m_page.clear();
    m_image.clear();
    m_tokenBody.clear();
    m_userBody.clear();
    m_codes.clear();
    m_pageQueries.clear();
    m_loginCodes.clear();
    m_tokens.clear();
}

void WxRoutes::SetUser(const WxUser& user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_user = user;
}

// The first id added ends the state in which any id is accepted. Adding the same id again replaces
// its secret.
void WxRoutes::AddApp(const std::string& appId, const std::string& secret)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_apps[appId] = secret;
}

void WxRoutes::SetHoldMs(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nHoldMs = ms;
}

void WxRoutes::SetDemoDelayMs(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nDemoMs = ms;
}

bool WxRoutes::Scan(const std::string& uuid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Page appends new codes, so the newest is at the back.
    Code* code = uuid.empty() ? (m_codes.empty() ? nullptr : &m_codes.back()) : FindCode(uuid);
    // A used code cannot be confirmed again. One that is scanned but not yet used answers true
    // once more.
    if (code == nullptr || code->used)
        return false;
    code->scanned = true;
    // Polls for different codes wait on the same condition variable, so all are woken and each
    // checks its own code.
    m_wake.notify_all();
    return true;
}

// Replaces whatever is still queued. A held poll that wakes takes the front entry unless its own
// code is confirmed, which the loop in Poll checks first.
void WxRoutes::SetPollCodes(const std::vector<int>& codes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pollCodes = codes;
    m_wake.notify_all();
}

void WxRoutes::SetPage(const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_page = body;
}

void WxRoutes::SetImage(const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_image = body;
}

void WxRoutes::SetTokenBody(const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tokenBody = body;
}

void WxRoutes::SetUserBody(const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userBody = body;
}

std::vector<std::string> WxRoutes::Uuids() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (const Code& c : m_codes)
        out.push_back(c.uuid);
    return out;
}

std::vector<std::string> WxRoutes::PageQueries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pageQueries;
}

// The flag stays set until Restart. Meanwhile polls are still answered, but one with nothing to
// report gets 404 at once.
void WxRoutes::Shutdown()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bShutdown = true;
    m_wake.notify_all();
}

void WxRoutes::Restart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bShutdown = false;
}

// Callers that arrive during the first run wait for it. A failure is remembered too: the lambda
// returns normally, so call_once does not run it again and the result stays empty.
std::string WxRoutes::MakeJpeg()
{
    static std::once_flag s_once;
    static std::string s_jpeg;
    std::call_once(s_once, [] {
        const char* tmp = getenv("TMPDIR");
        std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/olvar-wx-XXXXXX";
        // mkdtemp writes the real name over the XXXXXX in place, so it needs the writable buffer
        // and dir holds the created directory afterwards.
        if (mkdtemp(dir.data()) == nullptr)
            return;
        // The picture is 14 by 14 blocks of 20 pixels. Block (0,0) gives 0 and is black; block
        // (1,1) gives 7+3+1=11, which is odd, so 255 and white.
        std::string path = dir + "/qr.jpg";
        // A blocky two-tone square that looks the part; the client only needs a JPEG.
        std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i \"nullsrc=s=280x280,format=gray,"
                          "geq=lum='255*mod(floor(X/20)*7+floor(Y/20)*3+floor(X/20)*floor(Y/20),2)'\" "
                          "-frames:v 1 -q:v 3 '" +
                          path + "' >/dev/null 2>&1";
        if (system(cmd.c_str()) == 0) {
            std::ifstream in(path, std::ios::binary);
            s_jpeg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // Runs whether or not ffmpeg succeeded. The file goes first because rmdir removes only an
        // empty directory.
        unlink(path.c_str());
        rmdir(dir.c_str());
    });
    return s_jpeg;
}

// Chooses by path alone, not by HTTP method. The picture route matches by prefix because the uuid
// follows it; the others must match exactly. True means res was filled, possibly with an error
// answer.
bool WxRoutes::Serve(const httplib::Request& req, httplib::Response& res, const std::string& base)
{
    const std::string& p = req.path;
    if (p == kPagePath)
        Page(req, res);
    else if (p.compare(0, strlen(kImagePrefix), kImagePrefix) == 0)
        Image(req, res);
    else if (p == kPollPath)
        Poll(req, res);
    else if (p == kTokenPath)
        Token(req, res);
    else if (p == kUserPath)
        UserInfo(req, res, base);
    else
        return false;
    return true;
}

// The caller must hold m_mutex. The pointer leads into m_codes, so it is stale once Page appends a
// code or Reset clears the list.
WxRoutes::Code* WxRoutes::FindCode(const std::string& uuid)
{
    for (Code& c : m_codes)
        if (c.uuid == uuid)
            return &c;
    return nullptr;
}

// Not a pure test: it marks the code as scanned when the demo delay has run out. With a delay of
// 3000 and a picture fetched at 10000, it is false at 12999 and true from 13000. A code whose
// picture was never fetched is confirmed only by Scan.
bool WxRoutes::Confirmed(Code& code, int64_t nowMs) const
{
    if (!code.scanned && m_nDemoMs > 0 && code.shownMs > 0 && nowMs - code.shownMs >= m_nDemoMs)
        code.scanned = true;
    return code.scanned;
}

std::string WxRoutes::NewToken()
{
    return RandomText(32);
}

void WxRoutes::Page(const httplib::Request& req, httplib::Response& res)
{
    FormParams q = ParseForm(QueryOf(req.target));
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before any check, so PageQueries also lists refused requests.
    m_pageQueries.emplace_back(QueryOf(req.target));
    // A preset body issues no code, so Uuids does not grow.
    if (!m_page.empty()) {
        res.set_content(m_page, "text/html; charset=utf-8");
        return;
    }
    if (q["appid"].empty() || q["redirect_uri"].empty() || q["state"].empty()) {
        res.set_content("<html><body><p>Invalid request: appid, redirect_uri and state are needed.</p></body></html>",
                        "text/html; charset=utf-8");
        return;
    }
    if (!m_apps.empty() && m_apps.count(q["appid"]) == 0) {
        res.set_content("<html><body><p>Unknown application.</p></body></html>", "text/html; charset=utf-8");
        return;
    }
    Code code;
    // The uuid appears on the page only in the picture's address; a client has to read it there to
    // poll.
    code.uuid = RandomText(16);
    m_codes.push_back(code);
    res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Log in</title></head><body>\n"
                    "<div class=\"wrp_code\"><img class=\"js_qrcode_img web_qrcode_img\" src=\"" +
                        std::string(kImagePrefix) + code.uuid +
                        "\"/></div>\n<p>Scan the code with the phone app.</p>\n</body></html>\n",
                    "text/html; charset=utf-8");
}

void WxRoutes::Image(const httplib::Request& req, httplib::Response& res)
{
    // Relies on Serve having matched the prefix; substr throws on a path shorter than that.
    std::string uuid = req.path.substr(strlen(kImagePrefix)), body;
    {
        // The lock ends with this block, before MakeJpeg, which may run ffmpeg and would otherwise
        // hold up every other route.
        std::lock_guard<std::mutex> lock(m_mutex);
        Code* code = FindCode(uuid);
        if (code == nullptr) {
            res.status = 404;
            res.set_content("unknown code", "text/plain");
            return;
        }
        // Only the first fetch starts the demo delay; loading the picture again does not restart
        // it.
        if (code->shownMs == 0)
            code->shownMs = SteadyMs();
        body = m_image;
    }
    if (body.empty())
        body = MakeJpeg();
    if (body.empty()) {
        res.status = 500;
        res.set_content("the picture could not be made", "text/plain");
        return;
    }
    res.set_content(body, "image/jpeg");
}

// Answers at once when there is something to report, otherwise sleeps on m_wake and looks again
// after each wake-up until the deadline.
void WxRoutes::Poll(const httplib::Request& req, httplib::Response& res)
{
    FormParams q = ParseForm(QueryOf(req.target));
    const std::string uuid = q["uuid"];
    // A unique_lock because wait_for has to release the mutex while the poll sleeps; otherwise
    // Scan and the other routes could not get in.
    std::unique_lock<std::mutex> lock(m_mutex);
    auto answer = [&res](const std::string& text) { res.set_content(text, "application/javascript"); };
    // Queued codes come before the lookup, so they are answered even for an unknown uuid.
    if (!m_pollCodes.empty()) {
        int code = m_pollCodes.front();
        m_pollCodes.erase(m_pollCodes.begin());
        answer(PollAnswer(code));
        return;
    }
    Code* code = FindCode(uuid);
    if (code == nullptr || code->used) {
        answer(PollAnswer(402));
        return;
    }
    const int64_t start = SteadyMs();
    for (;;) {
        const int64_t now = SteadyMs();
        // Looked up again on each round: the mutex was free during the wait, so m_codes may have
        // moved or been cleared.
        code = FindCode(uuid);
        if (code == nullptr) {
            answer(PollAnswer(402));
            return;
        }
        if (Confirmed(*code, now)) {
            code->used = true;
            std::string login = RandomText(32);
            // Stores a copy of the user, so a later SetUser does not change who this login code
            // stands for.
            m_loginCodes[login] = m_user;
            answer(PollAnswer(405, login));
            return;
        }
        if (!m_pollCodes.empty()) {
            int n = m_pollCodes.front();
            m_pollCodes.erase(m_pollCodes.begin());
            answer(PollAnswer(n));
            return;
        }
        // The earlier of the two deadlines wins. With start 1000, hold 25000, picture at 2000 and
        // demo delay 3000, the poll wakes at 5000 instead of 26000, and Confirmed is then true.
        int64_t until = start + m_nHoldMs;
        if (m_nDemoMs > 0 && code->shownMs > 0)
            until = std::min(until, code->shownMs + m_nDemoMs);
        // With the default hold of 0 the deadline equals the start, so the first round already
        // answers 404.
        if (m_bShutdown || now >= until) {
            answer(PollAnswer(404));
            return;
        }
        // The wait is above zero here, since now >= until has returned. A spurious wake-up does no
        // harm, as the loop checks everything again.
        m_wake.wait_for(lock, std::chrono::milliseconds(until - now));
    }
}

void WxRoutes::Token(const httplib::Request& req, httplib::Response& res)
{
    FormParams q = ParseForm(QueryOf(req.target));
    std::lock_guard<std::mutex> lock(m_mutex);
    // A preset body skips the checks and leaves the login code unspent.
    if (!m_tokenBody.empty()) {
        res.set_content(m_tokenBody, "application/json");
        return;
    }
    if (q["grant_type"] != "authorization_code")
        return ErrJson(res, 40002, "invalid grant_type");
    if (!m_apps.empty()) {
        auto app = m_apps.find(q["appid"]);
        if (app == m_apps.end())
            return ErrJson(res, 40013, "invalid appid");
        if (app->second != q["secret"])
            return ErrJson(res, 40125, "invalid appsecret");
    }
    // Looked up after the grant, id and secret checks, so a request refused by those does not use
    // up the code.
    auto it = m_loginCodes.find(q["code"]);
    if (it == m_loginCodes.end())
        return ErrJson(res, 40029, "invalid code");
    // Copied before the erase, which destroys the entry.
    WxUser user = it->second;
    m_loginCodes.erase(it);  // a login code is good once
    std::string token = NewToken();
    // UserInfo finds the user by this token; entries stay until Reset.
    m_tokens[token] = user;
    res.set_content(Json{{"access_token", token},
                         {"expires_in", 7200},
                         {"refresh_token", NewToken()},
                         {"openid", user.openid},
                         {"scope", "snsapi_login"},
                         {"unionid", user.unionid}}
                        .dump(),
                    "application/json");
}

void WxRoutes::UserInfo(const httplib::Request& req, httplib::Response& res, const std::string& base)
{
    FormParams q = ParseForm(QueryOf(req.target));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_userBody.empty()) {
        res.set_content(m_userBody, "application/json");
        return;
    }
    auto it = m_tokens.find(q["access_token"]);
    if (it == m_tokens.end())
        return ErrJson(res, 40001, "invalid credential, access_token is invalid");
    // The token alone is not enough: the openid must be that of the user it was issued for.
    if (q["openid"] != it->second.openid)
        return ErrJson(res, 40003, "invalid openid");
    const WxUser& u = it->second;
    // rfind with position 0 tests only the start of the text. "/pelo/icon/demo.png" gets base in
    // front; an absolute or empty address stays as it is.
    const std::string icon = u.headimgurl.rfind('/', 0) == 0 ? base + u.headimgurl : u.headimgurl;
    // The ordered JSON type keeps the fields in the order written here.
    res.set_content(PlatformJson(Json{{"openid", u.openid},
                                      {"nickname", u.nickname},
                                      {"sex", 0},
                                      {"province", ""},
                                      {"city", ""},
                                      {"country", ""},
                                      {"headimgurl", icon},
                                      {"privilege", Json::array()},
                                      {"unionid", u.unionid}}),
                    "application/json");
}

bool Site::ServeWx(const httplib::Request& req, httplib::Response& res)
{
    return m_wx.Serve(req, res, Url(""));
}

}  // namespace olvar::site
