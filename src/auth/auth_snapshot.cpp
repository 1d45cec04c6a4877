#include "auth/auth_snapshot.h"

#include "base/json.h"

#include <nlohmann/json.hpp>

namespace vesk::auth {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

struct Writer {
  nlohmann::ordered_json operator()(const AuthSnapshot::Disconnected&) const { return {{"state", "disconnected"}}; }
  nlohmann::ordered_json operator()(const AuthSnapshot::ReauthRequired& s) const {
    return {{"state", "reauthRequired"}, {"memberId", s.member_id}, {"message", s.message}};
  }
  nlohmann::ordered_json operator()(const AuthSnapshot::Unreachable& s) const {
    return {{"state", "unreachable"}, {"memberId", s.member_id}, {"message", s.message}};
  }
  nlohmann::ordered_json operator()(const AuthSnapshot::Connected& s) const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["state"] = "connected";
    j["memberId"] = s.member_id;
    j["orgId"] = s.org_id;
    j["memberName"] = optional_text(s.member_name);
    j["orgName"] = optional_text(s.org_name);
    j["consentVersion"] = optional_text(s.consent_version);
    j["timezone"] = s.timezone;
    return j;
  }
};

}  // namespace

std::string write_auth_snapshot(const AuthSnapshot& snapshot) {
  return json::write_compact(std::visit(Writer{}, snapshot.value));
}

}  // namespace vesk::auth
