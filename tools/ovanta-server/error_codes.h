#pragma once
// Error codes the test server answers in <err code="..."/>.
//
// The server's own codes stay clear of those the client treats specially
// (3, 6, 8, 11, 12, 13, 113, 148, 166); a test that wants one of those asks
// for it through a fault. The exceptions below are answered by the state
// itself because they are the server's documented answers.

namespace Vorlane::OvantaServer::Codes {

inline constexpr int BadLogin = 3;             // wrong user name or password
inline constexpr int FileNotFound = 113;       // unknown fileId on a file call
inline constexpr int PresentationCancelled = 148; // file call on a cancelled presentation

inline constexpr int BadApiKey = 90;           // apiKey differs from the setting
inline constexpr int BadSignature = 91;        // callSignature does not match
inline constexpr int Malformed = 92;           // framing, headers, encoding or parameter order
inline constexpr int UnknownMethod = 93;       // method is not one of the sixteen
inline constexpr int BadAuthCode = 94;         // authCode missing, unknown, revoked or not the owner's
inline constexpr int UnknownPresentation = 95; // presentationId the server does not hold
inline constexpr int OffsetMismatch = 96;      // AppendData offset differs from the stored size

} // namespace Vorlane::OvantaServer::Codes
