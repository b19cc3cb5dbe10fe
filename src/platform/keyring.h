#pragma once

#include <string>

namespace rs {

// Where the mail login's password lives: never in the store, a log or a
// message. Keyed by the mail server's host (as typed, without a port) and
// the user name.
class PasswordKeyring {
 public:
  virtual ~PasswordKeyring() = default;

  struct Lookup {
    enum class Kind { Found, Missing, Unavailable };
    Kind kind = Kind::Missing;
    std::string password;  // Found
    std::string reason;    // Unavailable: why, in words
  };
  virtual Lookup Find(const std::string& server, const std::string& user) = 0;
  // False with `reason` set when the password could not be stored.
  virtual bool Store(const std::string& server, const std::string& user, const std::string& password,
                     std::string& reason) = 0;
};

// The text that a mail needing the login fails with when no keyring runs.
inline constexpr const char* kNoKeyring =
    "No keyring (Secret Service) is running, so the mail password cannot be read or stored";

// The reason a lookup gives when the password is there but its keyring is
// locked.
inline constexpr const char* kKeyringLocked = "the keyring is locked";

// The desktop's Secret Service through libsecret, schema
// "org.orchardgateworks.RidgeSentinel.Mail" with the attributes "server" and
// "user". Its calls wait for the service, so they are for the UI thread's
// short moments (opening the settings, before a mail is sent). One for the
// whole program.
PasswordKeyring& SecretServiceKeyring();

}  // namespace rs
