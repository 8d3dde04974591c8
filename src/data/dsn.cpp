#include "data/dsn.h"

#include <charconv>

#include "base/text.h"

namespace quillet {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; `plus_space` turns "+" into a blank (query values).
Result<std::string> Unescape(std::string_view s, bool plus_space = false) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      const int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return Result<std::string>::Error("invalid URL escape \"" + std::string(s.substr(i, 3)) +
                                          "\"");
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (plus_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

bool SchemeChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

Result<Url> ParseUrl(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Result<Url>::Error("invalid control character in URL");
    }
  }
  Url url;
  std::string_view rest = text;
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos)
    rest = rest.substr(0, hash);

  // The scheme: letters first, up to the first ":" before any "/", "?".
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == ':') {
      if (i == 0) return Result<Url>::Error("missing protocol scheme");
      url.scheme = std::string(rest.substr(0, i));
      rest.remove_prefix(i + 1);
      break;
    }
    if (!SchemeChar(c, i == 0)) break;
  }

  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      std::string_view user = info;
      if (const size_t colon = info.find(':'); colon != std::string_view::npos) {
        user = info.substr(0, colon);
        auto pw = Unescape(info.substr(colon + 1));
        if (!pw.ok()) return pw.status();
        url.password = std::move(pw).value();
        url.has_password = true;
      }
      auto u = Unescape(user);
      if (!u.ok()) return u.status();
      url.user = std::move(u).value();
    }

    std::string_view host = authority;
    if (host.starts_with('[')) {  // [IPv6]:port
      const size_t close = host.find(']');
      if (close == std::string_view::npos) return Result<Url>::Error("missing ']' in host");
      url.host = std::string(host.substr(1, close - 1));
      host.remove_prefix(close + 1);
      if (!host.empty() && host[0] != ':') return Result<Url>::Error("invalid host");
      if (!host.empty()) url.port = std::string(host.substr(1));
    } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
      url.host = std::string(host.substr(0, colon));
      url.port = std::string(host.substr(colon + 1));
    } else {
      url.host = std::string(host);
    }
    for (const char c : url.port) {
      if (c < '0' || c > '9') return Result<Url>::Error("invalid port \":" + url.port + "\"");
    }
    for (const char c : url.host) {
      if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '/') {
        return Result<Url>::Error("invalid character in host name");
      }
    }
    auto host_text = Unescape(url.host);
    if (!host_text.ok()) return host_text.status();
    url.host = std::move(host_text).value();
  }

  auto path = Unescape(rest);
  if (!path.ok()) return path.status();
  url.path = std::move(path).value();
  return url;
}

std::string DbAddress::ClientAddress(std::string_view db, bool with_password) const {
  std::string out = user;
  if (!password.empty()) out += ":" + (with_password ? password : std::string("***"));
  out += "@(" + host + ":" + std::to_string(port) + ")/" + std::string(db);
  if (!query.empty()) out += "?" + query;
  return out;
}

Result<DbAddress> ParseDsn(std::string_view dsn, std::string_view app_dir,
                           std::string_view app_name) {
  const std::string text =
      dsn.empty() ? "sqlite://" + std::string(app_name) + ".db" : std::string(dsn);
  auto url = ParseUrl(text);
  if (!url.ok()) return url.status();
  DbAddress a;
  const std::string scheme = ToLower(url->scheme);
  if (scheme == "sqlite") {
    a.kind = DbAddress::Kind::kSqlite;
    a.sqlite_file = std::string(app_dir) + "/" + url->host + "/" + url->path;
    // One separator between the parts, as a path join would leave it.
    std::string clean;
    for (const char c : a.sqlite_file) {
      if (c == '/' && !clean.empty() && clean.back() == '/') continue;
      clean += c;
    }
    while (clean.size() > 1 && clean.back() == '/')
      clean.pop_back();
    a.sqlite_file = std::move(clean);
    return a;
  }
  if (scheme == "mysql") {
    a.kind = DbAddress::Kind::kMysql;
    a.user = url->user;
    a.password = url->password;
    a.host = url->host.empty() ? "127.0.0.1" : url->host;
    if (!url->port.empty()) {
      unsigned port = 0;
      const auto r = std::from_chars(url->port.data(), url->port.data() + url->port.size(), port);
      if (r.ec != std::errc() || port > 65535) {
        return Result<DbAddress>::Error("invalid port \":" + url->port + "\"");
      }
      a.port = port;
    }
    a.database = url->path.starts_with('/') ? url->path.substr(1) : url->path;
    a.query = url->query;
    for (const std::string& pair : Split(url->query, "&")) {
      const size_t eq = pair.find('=');
      auto key = Unescape(pair.substr(0, eq), true);
      auto value = Unescape(eq == std::string::npos ? "" : pair.substr(eq + 1), true);
      if (!key.ok()) return key.status();
      if (!value.ok()) return value.status();
      a.params.emplace_back(std::move(key).value(), std::move(value).value());
    }
    return a;
  }
  return Result<DbAddress>::Error("unsupported database scheme \"" + url->scheme + "\"");
}

}  // namespace quillet
