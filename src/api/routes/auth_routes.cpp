// Sign-in status, sign in, sign out, and setting or removing the access password.
#include <boost/json.hpp>

#include "api/auth/password.h"
#include "api/routes/messages.h"
#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "core/app.h"
#include "core/lifecycle/audit.h"
#include "model/replies.h"
#include "model/views.h"

namespace olvenk::api {
namespace {

// Handles the access password and the sessions that follow from it. The settings hold a password
// hash, where an empty one means no password is set, and the server's session table holds the
// tokens sent as cookies. Signing in registers an attempt, checks the password, settles the
// attempt and then creates a session. Changing the password stores the new hash first and drops
// the existing sessions after that.
void setSessionCookie(http::Request& r, http::ResponseWriter& w, const std::string& token, bool persistent) {
  std::string c = "olvenk_session=" + token + "; Path=/";
  // 43200 seconds are 12 hours. Without Max-Age the browser keeps the cookie until its own session
  // ends.
  if (persistent) c += "; Max-Age=43200";
  c += "; HttpOnly; SameSite=Strict";
  // Set for TLS requests only, because browsers do not send a Secure cookie back over plain HTTP
  // and the sign-in would be lost.
  if (r.TLS()) c += "; Secure";
  w.AddHeader("Set-Cookie", c);
}

}  // namespace

void RegisterAuthRoutes(Server& s) {
  auto& app = s.App();
  s.Mux().Handle("GET /api/auth/status", [&s, &app](http::Request& r, http::ResponseWriter& w) {
    bool required = !app.Settings().AccessPassword.empty();
    ReplyJson(w, 200, model::ToJSON(model::AuthStatus{required, s.authorized(r)}));
  });

  s.Mux().Handle("POST /api/auth/login", [&s, &app](http::Request& r, http::ResponseWriter& w) {
    std::string ip = Server::ClientIP(r);
    // The attempt is counted before the password is checked, so parallel guesses get no more
    // tries than one after another.
    auto attempt = s.Attempts().Begin(ip, app.Now());
    if (!attempt) {
      http::WriteErr(w, 429, fmt::format(msg::kTooManyAttempts, auth::RoundedWait(attempt.error())));
      return;
    }
    std::string password;
    if (!ReadFields(r, w, [&](JSONFields& f) { f("password", password); })) return;
    // With an empty hash the key derivation is skipped and the sign-in succeeds whatever was
    // typed.
    std::string hash = app.Settings().AccessPassword;
    // The key derivation runs outside every lock.
    bool ok = hash.empty() || auth::CheckPassword(password, hash);
    if (!ok) {
      attempt->Failed(app.Now());
      core::AuditLog(app, ip, "sign-in failed", "");
      http::WriteErr(w, 401, msg::kWrongPassword);
      return;
    }
    attempt->Succeeded();
    setSessionCookie(r, w, s.SessionTable().Create(app.Now()), true);
    ReplyJson(w, 200, model::ToJSON(model::SignInReply{true}));
  });

  s.Mux().Handle("POST /api/auth/logout", [&s](http::Request& r, http::ResponseWriter& w) {
    if (auto c = r.Cookie("olvenk_session")) s.SessionTable().Remove(*c);
    // Browsers replace a cookie when name and path match, so Path=/ has to be the same as in
    // setSessionCookie. Max-Age=0 makes it expire at once.
    w.AddHeader("Set-Cookie", "olvenk_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    ReplyJson(w, 200, model::ToJSON(model::SignInReply{false}));
  });

  s.Mux().Handle("POST /api/settings/password", [&s, &app](http::Request& r, http::ResponseWriter& w) {
    bool remove = false;
    std::string password;
    if (!ReadFields(r, w, [&](JSONFields& f) { f("remove", remove)("password", password); })) return;
    // Stays empty when the password is removed, which is the stored form of "no password".
    std::string hash;
    if (!remove) {
      auto h = auth::HashPassword(password);
      if (!h) {
        http::WriteErr(w, 400, h.error().Message());
        return;
      }
      hash = *h;
    }
    auto [after, st] = app.UpdateSettings([&](model::Settings& x) { x.AccessPassword = hash; });
    if (!st) {
      http::WriteErr(w, 500, st.error().Message());
      return;
    }
    // The order matters: sessions are dropped once the new setting is stored, and the caller's new
    // session is created afterwards, or Clear would remove it too.
    s.SessionTable().Clear();
    if (!remove) setSessionCookie(r, w, s.SessionTable().Create(app.Now()), false);
    core::AuditLog(app, Server::ClientIP(r), remove ? "remove access password" : "set access password", "");
    ReplyJson(w, 200, model::ToJSON(model::PasswordReply{!remove}));
  });
}

}  // namespace olvenk::api
