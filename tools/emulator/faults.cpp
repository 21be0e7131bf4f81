/*
 * Turns fault descriptions in JSON into rules and hands them out to matching requests. add reads
 * the whole text into a list of its own and appends it to the shared queue once every rule has
 * passed, so a bad text leaves the queue as it was. take searches the queue from the front and
 * uses up one turn of the rule it finds, so an earlier rule hides a later one that matches the
 * same requests until its turns are gone. Neither method takes a lock.
 */
#include "faults.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <vector>

namespace diskferry::emulator {

namespace {

using Value = rapidjson::Value;

// Lets "retry_after" be written as 1 or "1", both giving "1". Other types give an empty text,
// which parseRule reports as a bad value.
std::string textOf(const Value& v) {
  if (v.IsString()) return {v.GetString(), v.GetStringLength()};
  if (v.IsInt64()) return std::to_string(v.GetInt64());
  return {};
}

// Returns what is wrong, or nothing when the rule is good. On a mistake the rule may be half
// filled, so the caller must drop it. An unknown member is refused, so a misspelt name cannot pass
// as a rule without that fault.
std::optional<std::string> parseRule(const Value& object, FaultRule& rule) {
  if (!object.IsObject()) return "a rule must be a JSON object";
  for (const auto& m : object.GetObject()) {
    const std::string_view name(m.name.GetString(), m.name.GetStringLength());
    const Value& v = m.value;
    // The low bound is inclusive. A fraction such as 2.0 or a text such as "2" is not an Int64 and
    // is refused.
    const auto count = [&](std::int64_t low) -> std::optional<std::int64_t> {
      if (!v.IsInt64() || v.GetInt64() < low) return std::nullopt;
      return v.GetInt64();
    };
    const auto string = [&](std::string& out) {
      if (!v.IsString()) return false;
      out.assign(v.GetString(), v.GetStringLength());
      return true;
    };
    const auto flag = [&](bool& out) {
      if (!v.IsBool()) return false;
      out = v.GetBool();
      return true;
    };
    bool ok = true;
    if (name == "method") {
      ok = string(rule.method);
    } else if (name == "path") {
      ok = string(rule.pathPrefix);
    } else if (name == "contains") {
      // An empty text is refused because take reads an empty `contains` as no condition at all.
      ok = string(rule.contains) && !rule.contains.empty();
    } else if (name == "times") {
      // take counts down before it compares with zero, so a rule must start at 1 or more: from 0
      // it would go to -1 and stay in the queue.
      const auto n = count(1);
      ok = n && *n <= 1000000;
      if (ok) rule.times = static_cast<int>(*n);
    } else if (name == "delay_ms" || name == "delay_after_body_ms") {
      const auto n = count(0);
      ok = n.has_value();
      if (ok) (name == "delay_ms" ? rule.delayBeforeStatus : rule.delayAfterBody) = std::chrono::milliseconds(*n);
    } else if (name == "status") {
      const auto n = count(100);
      ok = n && *n <= 999;
      if (ok) rule.status = static_cast<int>(*n);
    } else if (name == "reason") {
      ok = string(rule.reason);
    } else if (name == "location") {
      ok = string(rule.location);
    } else if (name == "retry_after") {
      rule.retryAfter = textOf(v);
      ok = !rule.retryAfter.empty();
    } else if (name == "body") {
      // The optional is filled first, so "body": "" leaves an empty body that is present, unlike a
      // rule without the member.
      rule.body.emplace();
      ok = string(*rule.body);
    } else if (name == "chunked") {
      ok = flag(rule.chunked);
    } else if (name == "chunk_size") {
      // A chunk of length zero ends a chunked body, hence at least 1.
      const auto n = count(1);
      ok = n.has_value();
      if (ok) rule.chunkSize = static_cast<std::size_t>(*n);
    } else if (name == "cut_after") {
      const auto n = count(0);
      ok = n.has_value();
      if (ok) rule.cutAfter = static_cast<std::size_t>(*n);
    } else if (name == "close_before_status") {
      ok = flag(rule.closeBeforeStatus);
    } else if (name == "reset") {
      ok = flag(rule.reset);
    } else if (name == "connection_close") {
      ok = flag(rule.connectionClose);
    } else if (name == "set_cookie") {
      ok = string(rule.setCookie);
    } else if (name == "bytes_per_second") {
      const auto n = count(1);
      ok = n.has_value();
      if (ok) rule.bytesPerSecond = static_cast<std::size_t>(*n);
    } else if (name == "trickle_ms" || name == "close_after_ms" || name == "stray_after_ms" ||
               name == "accepted_store_ms") {
      // The trickle field is a plain duration whose 0 also means the member was absent, so 0 is
      // refused for it. The other three are optionals, where a given 0 differs from absent.
      const auto n = count(name == "trickle_ms" ? 1 : 0);
      ok = n.has_value();
      if (ok && name == "trickle_ms") rule.trickle = std::chrono::milliseconds(*n);
      if (ok && name == "close_after_ms") rule.closeAfter = std::chrono::milliseconds(*n);
      if (ok && name == "stray_after_ms") rule.strayAfter = std::chrono::milliseconds(*n);
      if (ok && name == "accepted_store_ms") rule.acceptedStore = std::chrono::milliseconds(*n);
    } else if (name == "body_until_close") {
      ok = flag(rule.bodyUntilClose);
    } else if (name == "send_continue") {
      ok = flag(rule.sendContinue);
    } else if (name == "operation_held") {
      ok = flag(rule.operationHeld);
    } else if (name == "operation_failed") {
      ok = flag(rule.operationFailed);
    } else {
      return "unknown member \"" + std::string(name) + "\"";
    }
    if (!ok) return "bad value of \"" + std::string(name) + "\"";
  }
  // Header values go on the wire as they stand: a line break would forge further headers.
  for (const std::string* text : {&rule.reason, &rule.location, &rule.retryAfter, &rule.setCookie})
    if (text->find_first_of("\r\n") != std::string::npos) return "a header value holds a line break";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FaultBook::add(std::string_view json) {
  rapidjson::Document document;
  // The iterative parser keeps its nesting off the call stack, so deeply nested input cannot
  // overflow it.
  document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
  if (document.HasParseError())
    return std::string("not JSON: ") + rapidjson::GetParseError_En(document.GetParseError());

  std::vector<FaultRule> rules;
  const auto addOne = [&](const Value& value) -> std::optional<std::string> {
    FaultRule rule;
    if (auto problem = parseRule(value, rule)) return problem;
    rules.push_back(std::move(rule));
    return std::nullopt;
  };
  // An empty array is accepted and adds nothing. A bare number or text goes to addOne as well,
  // where parseRule refuses it.
  if (document.IsArray()) {
    for (const auto& value : document.GetArray())
      if (auto problem = addOne(value)) return problem;
  } else if (auto problem = addOne(document)) {
    return problem;
  }
  m_rules.insert(m_rules.end(), rules.begin(), rules.end());
  return std::nullopt;
}

std::optional<FaultRule> FaultBook::take(std::string_view method, std::string_view target) {
  for (auto it = m_rules.begin(); it != m_rules.end(); ++it) {
    // The method is compared exactly, letter case included; an empty method, prefix or `contains`
    // matches every request.
    if (!it->method.empty() && it->method != method) continue;
    if (!target.starts_with(it->pathPrefix)) continue;
    if (!it->contains.empty() && target.find(it->contains) == std::string_view::npos) continue;
    // Copied before the count changes, since erase destroys the element. With "times": 2 the first
    // call leaves 1, the second reaches 0 and removes the rule, and a third request moves on to
    // later rules.
    FaultRule rule = *it;
    if (--it->times == 0) m_rules.erase(it);
    return rule;
  }
  return std::nullopt;
}

}  // namespace diskferry::emulator
