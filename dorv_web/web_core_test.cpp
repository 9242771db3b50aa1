// Unit tests of dorv-web's decisions and its event hub.
#include "dorv_web/web_core.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dorv_web/daemon_link.h"
#include "dorv_web/page_assets.h"
#include "test_support/test_support.h"

namespace {

TEST(WebArguments, DefaultsServeEveryAddressAndReachTheLocalDaemon) {
  web_options options;
  std::string message;
  ASSERT_TRUE(parse_web_arguments({}, options, message));
  EXPECT_EQ(options.listen.host, "0.0.0.0");
  EXPECT_EQ(options.listen.port, 14248);
  EXPECT_EQ(options.daemon.host, "localhost");
  EXPECT_EQ(options.daemon.port, 14247);
  EXPECT_TRUE(options.password_file.empty());
}

TEST(WebArguments, OptionsTakeTheirValues) {
  web_options options;
  std::string message;
  // Port 0 is allowed for --listen: the system then picks a free port, and start_web_server reads
  // the real one back from CivetWeb. For --daemon it is refused, because nothing can be reached at
  // port 0.
  ASSERT_TRUE(parse_web_arguments({"--listen", "127.0.0.1:0", "--daemon", "player:1234", "--allow-host", "WDTV.lan",
                                   "--allow-host", "tv", "--password-file", "pw"},
                                  options, message))
      << message;
  EXPECT_EQ(options.listen.host, "127.0.0.1");
  EXPECT_EQ(options.listen.port, 0);
  EXPECT_EQ(options.daemon.host, "player");
  EXPECT_EQ(options.daemon.port, 1234);
  // A repeated --allow-host adds a name instead of replacing the last one. Names are stored in
  // lower case, so WDTV.lan comes back as wdtv.lan, still first in the list.
  EXPECT_EQ(options.allowed_hosts, (std::vector<std::string>{"wdtv.lan", "tv"}));
  EXPECT_EQ(options.password_file, "pw");
  // No --repeat-every was given above, so this is the default.
  EXPECT_EQ(options.repeat_ms, 100);
  ASSERT_TRUE(parse_web_arguments({"--repeat-every", "80"}, options, message)) << message;
  EXPECT_EQ(options.repeat_ms, 80);
  EXPECT_EQ(options.mode_file, "/tmp/dorvd.mode");
  ASSERT_TRUE(parse_web_arguments({"--mode-file", "/run/mode"}, options, message)) << message;
  EXPECT_EQ(options.mode_file, "/run/mode");
}

TEST(WebArguments, RefusesBadArgumentsWithAMessage) {
  // The host of --listen must be a whole dotted IPv4 address, because can_listen converts it with
  // inet_pton; hence player:80 and 1.2.3:80 fail, though --daemon takes a name. An option without
  // its value, an empty value, a port above 65535 and a stray word fail too. Repeat times of 5 and
  // 1001 lie outside the accepted range, while 80 above lies inside it.
  const std::vector<std::vector<std::string>> cases = {
      {"--listen"},           {"--listen", "65536"},      {"--listen", "player:80"}, {"--listen", "1.2.3:80"},
      {"--listen", "-1"},     {"--listen", "127.0.0.1:"}, {"--daemon", ":80"},       {"--daemon", "h:0"},
      {"--allow-host", "a b"}, {"--allow-host", "x:80"},  {"--password-file", ""},   {"--bogus"},
      {"player"},             {"--repeat-every", "5"},    {"--repeat-every", "1001"}, {"--repeat-every"},
      {"--mode-file"},        {"--mode-file", ""},
  };
  for (const auto &args : cases) {
    web_options options;
    std::string message;
    // Some cases hold the option alone, so args[1] may be read only after the size check.
    EXPECT_FALSE(parse_web_arguments(args, options, message)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_FALSE(message.empty());
  }
}

// A browser puts the name it looked up into Host, so a foreign name that resolves to this machine
// shows up here and must be refused. An address typed directly involves no such name and passes.
TEST(HostCheck, AcceptsAddressesLocalhostOwnNameAndAllowedNamesOnly) {
  const std::vector<std::string> allowed = {"wdtv.lan"};
  struct host_case {
    const char *host;
    bool accepted;
  };
  // The name is compared whole, without its port and in any case: MyBox matches mybox, but
  // wdtv.lan.evil.example fails although it starts with an allowed name. A port that is there must
  // be a valid number, so localhost:99999 fails, and an IPv6 address needs both brackets.
  const host_case cases[] = {
      {"192.168.1.20:14248", true},  {"192.168.1.20", true},      {"[::1]:14248", true},
      {"[fe80::1]", true},           {"localhost:14248", true},   {"LOCALHOST", true},
      {"localhost.", true},          {"mybox:14248", true},       {"MyBox", true},
      {"wdtv.lan:14248", true},      {"evil.example:14248", false}, {"wdtv.lan.evil.example", false},
      {"192.168.1.20.evil.example", false}, {"", false},          {"[::1", false},
      {"[nothost]:80", false},       {"localhost:99999", false},  {"localhost:abc", false},
      {"local host", false},         {"localhost@evil", false},   {nullptr, false},
  };
  // The null host stands for a request without a Host header; it must be refused, and it cannot be
  // streamed as text, hence the substitute.
  for (const host_case &c : cases)
    EXPECT_EQ(host_allowed(c.host, "mybox", allowed), c.accepted) << (c.host ? c.host : "(absent)");
}

TEST(OriginCheck, OnlyThePageItselfOrNoBrowserMayChangeState) {
  struct origin_case {
    const char *origin;
    const char *host;
    bool accepted;
  };
  const origin_case cases[] = {
      {nullptr, "player:14248", true},                      // curl and other programs
      {"http://player:14248", "player:14248", true},        // the page itself
      {"HTTP://Player:14248", "player:14248", true},
      {"http://192.168.1.20:14248", "192.168.1.20:14248", true},
      {"http://evil.example", "player:14248", false},       // another site
      {"http://player:14249", "player:14248", false},       // another port is another origin
      {"https://player:14248", "player:14248", false},
      {"null", "player:14248", false},                      // sandboxed frames, file pages
      {"http://player:14248", nullptr, false},
      {"http://player:14248.evil.example", "player:14248", false},
  };
  for (const origin_case &c : cases)
    EXPECT_EQ(origin_allowed(c.origin, c.host), c.accepted) << (c.origin ? c.origin : "(absent)");
}

// Length counts as well as content: neither a beginning of the password nor the password with
// something added may match.
TEST(Password, MatchesOnlyTheSameText) {
  EXPECT_TRUE(password_matches("sofa secret", "sofa secret"));
  EXPECT_FALSE(password_matches("sofa secreT", "sofa secret"));
  EXPECT_FALSE(password_matches("sofa", "sofa secret"));
  EXPECT_FALSE(password_matches("sofa secret!", "sofa secret"));
  EXPECT_FALSE(password_matches("", "x"));
}

// The decoded text is split at its first colon, so :secret:part gives an empty user and the
// password secret:part. The scheme name matches in any case. An empty password after the colon is
// a valid result, different from credentials that have no colon.
TEST(Password, BasicCredentialsGiveThePasswordWhateverTheUser) {
  struct auth_case {
    const char *header;
    bool valid;
    const char *password;
  };
  const auth_case cases[] = {
      {"Basic dXNlcjpzb2ZhIHNlY3JldA==", true, "sofa secret"}, // user:sofa secret
      {"basic OnNlY3JldDpwYXJ0", true, "secret:part"},          // :secret:part
      {"Basic dXNlcjo=", true, ""},                             // user:
      {"Basic dXNlcg==", false, ""},                            // user, no colon
      {"Basic ####", false, ""},
      {"Bearer dXNlcjpzb2ZhIHNlY3JldA==", false, ""},
      {"Basic", false, ""},
      {nullptr, false, ""},
  };
  for (const auth_case &c : cases) {
    std::string password;
    EXPECT_EQ(basic_auth_password(c.header, password), c.valid) << (c.header ? c.header : "(absent)");
    // The password is compared only after success; what a failed call leaves in it is not fixed
    // here.
    if (c.valid) {
      EXPECT_EQ(password, c.password);
    }
  }
}

// White space around the words is dropped and a tab separates as well as a space. A key name alone
// means PRESS.
TEST(PressRequest, TakesOneKeyNameOrAVerbAndOne) {
  struct accepted_case {
    std::string body;
    press_request::verb_type verb;
    const char *key;
  } accepted[] = {
      {"HOME", press_request::PRESS, "HOME"},
      {" PLAY\r\n", press_request::PRESS, "PLAY"},
      {"PAUSE", press_request::PRESS, "PAUSE"},
      {"hold STOP", press_request::HOLD, "STOP"},
      {"keep\tSTOP\n", press_request::KEEP, "STOP"},
      {"release STOP", press_request::RELEASE, "STOP"},
  };
  for (const accepted_case &c : accepted) {
    press_request request;
    std::string reason;
    ASSERT_TRUE(parse_press_request(c.body, request, reason)) << c.body << ": " << reason;
    EXPECT_EQ(request.verb, c.verb) << c.body;
    EXPECT_STREQ(request.key, c.key) << c.body;
  }
  // The refusal lists every key name in this order, so a key added to the table changes the text
  // and this string with it.
  const std::string names = "; the key names are POWER HOME UP LEFT ENTER RIGHT DOWN BACK STOP OPTION REWIND PLAY "
                            "PAUSE FORWARD PREVIOUS NEXT SEARCH EJECT";
  // With two words the first must be a lower-case verb, otherwise the general answer comes: HOLD
  // HOME gets it, while hold home gets as far as the key name. Numbers get answers of their own,
  // as a pause or as a raw code. The strings with a NUL need explicit lengths, or they would end
  // at it. An escape character comes back as \x1B, so the answer carries no control bytes.
  struct refused_case {
    std::string body;
    std::string reason;
  } refused[] = {
      {"PLAYY", "'PLAYY' is not a key name" + names},
      {"hold home", "'home' is not a key name" + names},
      {"500", "'500' is a pause: a press is a key name (/api/send takes pauses)"},
      {"hold 4111104388", "'4111104388' is a raw code: a press is a key name (/api/send takes raw codes)"},
      {"REMOTE", "'REMOTE' is not a key name" + names},
      {"hold hold", "'hold' is not a key name" + names},
      {std::string("PLAY\0", 5), "the press holds a NUL byte"},
      {std::string("PLAY\0HOME", 9), "the press holds a NUL byte"},
      {"\x1b[2J", "'\\x1B[2J' is not a key name" + names},
      {"", "a press is one key name, or hold, keep or release and a key name"},
      {"HOME DOWN", "a press is one key name, or hold, keep or release and a key name"},
      {"hold HOME DOWN", "a press is one key name, or hold, keep or release and a key name"},
      {"HOLD HOME", "a press is one key name, or hold, keep or release and a key name"},
      {"REMOTE HOME", "a press is one key name, or hold, keep or release and a key name"},
  };
  for (const refused_case &c : refused) {
    press_request request;
    // No refused body uses release, so a parser that stored hold before it found the bad key would
    // be caught below.
    request.verb = press_request::RELEASE;
    std::string reason;
    EXPECT_FALSE(parse_press_request(c.body, request, reason)) << testing::PrintToString(c.body);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(request.key, nullptr) << "untouched";
    EXPECT_EQ(request.verb, press_request::RELEASE) << "untouched";
  }
}

// The blank line at the end is what completes a server-sent event; without it the browser goes on
// waiting. The code 4111104388 is above 2147483647, so it must be printed as unsigned, and quotes
// and backslashes in a name are escaped to keep the JSON valid.
TEST(Events, KeyAndStateEventsAreServerSentEvents) {
  key_notification play{4111104388u, "PLAY", 2};
  EXPECT_EQ(key_event_text(play), "event: key\ndata: {\"code\":4111104388,\"name\":\"PLAY\",\"repeat\":2}\n\n");
  key_notification odd{5, "A\"B\\C", 0};
  EXPECT_EQ(key_event_text(odd), "event: key\ndata: {\"code\":5,\"name\":\"A\\\"B\\\\C\",\"repeat\":0}\n\n");
  EXPECT_EQ(state_event_text(true), "event: state\ndata: connected\n\n");
  EXPECT_EQ(state_event_text(false), "event: state\ndata: reconnecting\n\n");
  EXPECT_EQ(mode_event_text("music"), "event: mode\ndata: {\"mode\":\"music\"}\n\n");
  // An empty mode means that none is known and becomes a bare null, not an empty string.
  EXPECT_EQ(mode_event_text(""), "event: mode\ndata: {\"mode\":null}\n\n");
  EXPECT_EQ(status_json(true, "music"), "{\"connected\":true,\"mode\":\"music\"}");
  EXPECT_EQ(status_json(false, ""), "{\"connected\":false,\"mode\":null}");
}

TEST(AloneLineFailure, SaysWhyALineWithPausesDidNotRunWhole) {
  const std::string daemon = "dorvd at player:14247";
  struct failure_case {
    line_outcome outcome;
    int error;
    std::string text;
  } cases[] = {
      {line_outcome::not_connected, 0, "cannot connect to player:14247: Connection refused"},
      {line_outcome::send_failed, ETIMEDOUT, "cannot send to " + daemon + ": " + strerror(ETIMEDOUT)},
      {line_outcome::stopped, 0, "dorv-web is stopping; the rest of the line may not be executed"},
      {line_outcome::reset, ECONNRESET, daemon + " reset the connection (it may have too many clients)"},
      {line_outcome::closed_first, EPIPE, daemon + " closed the connection before it took the line"},
      {line_outcome::not_closed, 0, daemon + " did not end the line within 12 s"},
      {line_outcome::closed_early, 0,
       daemon + " closed the connection before the line's pauses were over: the line was not executed whole"},
      {line_outcome::lost, EHOSTUNREACH, "lost the connection to " + daemon + ": " + strerror(EHOSTUNREACH)},
  };
  for (const failure_case &c : cases) {
    line_result result;
    result.outcome = c.outcome;
    result.error = c.error;
    // The limit is shown in whole seconds, rounded down: 12500 ms reads as 12 s in the not_closed
    // case.
    result.limit_ms = 12500;
    // The message is set for every outcome, but only not_connected may show it; the other texts
    // are built from the outcome, the daemon's name and, for some, the error.
    result.message = "cannot connect to player:14247: Connection refused";
    EXPECT_EQ(alone_line_failure_text(daemon, result), c.text);
  }
}

// A follower starts at latest(), so "a", published before that, is not delivered. wait_after moves
// the position on, which is why the second call finds nothing.
TEST(EventHub, EachFollowerGetsEveryEventAfterItsStartInOrder) {
  event_hub hub;
  hub.publish("a");
  uint64_t after = hub.latest();
  hub.publish("b");
  hub.publish("c");
  std::vector<std::string> got;
  ASSERT_TRUE(hub.wait_after(&after, got, 0));
  EXPECT_EQ(got, (std::vector<std::string>{"b", "c"}));
  got.clear();
  // Running out of time still returns true, with no events. serve_events relies on this to send
  // its keep-alive comment.
  ASSERT_TRUE(hub.wait_after(&after, got, 10));
  EXPECT_TRUE(got.empty());
}

TEST(EventHub, AFollowerFarBehindLosesOnlyTheOldestAndStopEndsWaiting) {
  event_hub hub;
  uint64_t after = hub.latest();
  for (int i = 0; i < 100; ++i) hub.publish(std::to_string(i));
  std::vector<std::string> got;
  ASSERT_TRUE(hub.wait_after(&after, got, 0));
  // The hub keeps the last 64 events: of 0 to 99 the first 36 are dropped, so the oldest one left
  // is 36.
  ASSERT_EQ(got.size(), 64u);
  EXPECT_EQ(got.front(), "36");
  EXPECT_EQ(got.back(), "99");
  hub.stop();
  got.clear();
  // After stop the call must return false at once instead of waiting out its 60 seconds. That ends
  // the loop in serve_events, so stop_web_server stops the hub before mg_stop, which waits for the
  // workers.
  EXPECT_FALSE(hub.wait_after(&after, got, 60000));
}

TEST(Page, EmbeddedFilesAreServedAndSmall) {
  size_t total = 0;
  for (int i = 0; i < page_asset_count; ++i) total += page_assets[i].size;
  // The limit of 51200 bytes is for all embedded files together.
  EXPECT_LE(total, 50u * 1024);
  const page_asset *index = find_page_asset("/");
  ASSERT_NE(index, nullptr);
  std::string html(reinterpret_cast<const char *>(index->data), index->size);
  EXPECT_NE(html.find("<!doctype html>"), std::string::npos);
  // Every key of the key table has its button.
  for (int i = 0; i < ir_key_count; ++i) {
    std::string key = ir_keys[i].name;
    if (key == "PAUSE") continue; // shares PLAY's code and button
    // The closing quote is part of the search, so a longer name that begins with this key does not
    // count as its button.
    EXPECT_NE(html.find("data-key=\"" + key + "\""), std::string::npos) << key;
  }
  // The page's own files and what a phone's home screen asks for, each with
  // its type (a PNG that is not one would be left out by the phone).
  const struct {
    const char *path;
    const char *type;
    const char *starts_with;
  } served[] = {
      {"/remote.js", "text/javascript; charset=utf-8", ""},
      {"/style.css", "text/css; charset=utf-8", ""},
      {"/manifest.webmanifest", "application/manifest+json; charset=utf-8", "{"},
      {"/icon.svg", "image/svg+xml", "<svg"},
      {"/icon-192.png", "image/png", "\x89PNG\r\n"},
      {"/icon-512.png", "image/png", "\x89PNG\r\n"},
      {"/apple-touch-icon.png", "image/png", "\x89PNG\r\n"},
  };
  for (const auto &file : served) {
    const page_asset *asset = find_page_asset(file.path);
    ASSERT_NE(asset, nullptr) << file.path;
    EXPECT_STREQ(asset->content_type, file.type) << file.path;
    std::string start(reinterpret_cast<const char *>(asset->data), asset->size);
    // Only as many bytes as starts_with has are compared, so an empty one matches any content and
    // leaves just the path and type checked.
    EXPECT_EQ(start.compare(0, strlen(file.starts_with), file.starts_with), 0) << file.path;
  }
  // Only exact paths are found: a suffix added or an extension left out gives null, and
  // handle_request then goes on to the API paths and at last to 404.
  EXPECT_EQ(find_page_asset("/index.html.bak"), nullptr);
  EXPECT_EQ(find_page_asset("/icon-192"), nullptr);
}

} // namespace
