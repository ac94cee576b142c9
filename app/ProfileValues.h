#pragma once
// The values the main program keeps in the user's profile (platform/
// Profile.h): their sections, names and defaults, the per-member sections,
// the data folder's normal form and the stored form of the sign-in data.
// CMainFrame::RegLoad / RegSave read and write most of them; the others are
// read and written where they are used, with the names below.
//
// Sections: "USER" (sign-in data and the member's choices), "Settings",
// "PATH", and one section per member below "USER" (MemberSection).
//
// Sign-in data ("INFO", "INFO_OV", "INFO_TV", "INFO_CV") is the text
// "<member id>:<password>", stored only in the protected form
// "P1:" + Base64 of ProtectData (platform/DataProtection.h): only the same
// user can read it back. The older stored form, the sign-in text codec's
// upper-case hexadecimal under the default key (common/SignInCodec.h), is
// still read; a reader rewrites it in the protected form at once. Neither
// form, nor the password, ever goes into a trace or a log.
//
// Widget-free; any thread (the profile is thread-safe).
#include <QString>

#include <optional>

namespace profile {

// Sections.
inline const QString kUser = QStringLiteral("USER");
inline const QString kSettings = QStringLiteral("Settings");
inline const QString kPath = QStringLiteral("PATH");

// USER: texts (default empty).
inline const QString kId = QStringLiteral("ID");
inline const QString kInfo = QStringLiteral("INFO");
inline const QString kIdOV = QStringLiteral("ID_OV");
inline const QString kIdTV = QStringLiteral("ID_TV");
inline const QString kIdCV = QStringLiteral("ID_CV");
inline const QString kInfoOV = QStringLiteral("INFO_OV");
inline const QString kInfoTV = QStringLiteral("INFO_TV");
inline const QString kInfoCV = QStringLiteral("INFO_CV");
inline const QString kCompany = QStringLiteral("Company");
// USER: numbers (default 0 unless said).
inline const QString kSave = QStringLiteral("SAVE");
inline const QString kAuto = QStringLiteral("AUTO");
inline const QString kSaveOV = QStringLiteral("SAVE_OV");
inline const QString kAutoOV = QStringLiteral("AUTO_OV");
inline const QString kSaveTV = QStringLiteral("SAVE_TV");
inline const QString kAutoTV = QStringLiteral("AUTO_TV");
inline const QString kSaveCV = QStringLiteral("SAVE_CV");
inline const QString kAutoCV = QStringLiteral("AUTO_CV");
inline const QString kBig = QStringLiteral("BIG");          // also read by the tray program
inline const QString kUpdate = QStringLiteral("UPDATE");    // default 1
inline constexpr int kUpdateDefault = 1;
inline const QString kTrafficDefault = QStringLiteral("TRAFFIC_DEFAULT");  // default -1
inline const QString kTraffic = QStringLiteral("TRAFFIC");  // USER: default 0; per member: default -1
inline const QString kTrafficLastAck = QStringLiteral("TRAFFIC_LAST_ACK");  // per member, default -1
// Date values of the member's traffic notice and of the sign-in dialog's
// notice (MemberNotiTimeSection, kTraPopupTimeSection).
inline const QString kYear = QStringLiteral("YEAR");
inline const QString kMonth = QStringLiteral("MON");
inline const QString kDay = QStringLiteral("DAY");
inline const QString kTraPopupTimeSection = QStringLiteral("USER/TRA_POPUP_TIME");

// Settings: numbers.
inline const QString kSendTelvDesc1 = QStringLiteral("SEND_TELV_DESC1");  // default 0
inline const QString kSendTelvDesc2 = QStringLiteral("SEND_TELV_DESC2");  // default 0
inline const QString kSendTelv = QStringLiteral("SEND_TELV");             // written only
inline const QString kTelvAlreadyPop = QStringLiteral("TELV_ALREADY_POP");  // default 0
inline const QString kDeleteHddAfterCopy = QStringLiteral("DELETE_HDD_AFTER_COPY");  // default 1
inline constexpr int kDeleteHddAfterCopyDefault = 1;
inline const QString kNotiChangePathToMotor = QStringLiteral("NOTI_CHANGE_PATH_TO_MOTOR");  // default 1
inline constexpr int kNotiChangePathToMotorDefault = 1;
inline const QString kIsReinstalled = QStringLiteral("IS_REINSTALLED");  // the installer's; text or number

// PATH: texts.
inline const QString kInstall = QStringLiteral("INSTALL");  // default: the running program's folder
inline const QString kData = QStringLiteral("DATA");        // default: DefaultDataFolder()

// The section of one member's values: "USER/" + the id with "%", "/" and
// "\" percent-encoded, so that every id is a section of its own below USER
// and never one of USER's values. Empty for an empty id: nothing is kept
// for a member without an id.
QString MemberSection(const QString& memberId);
// The member's traffic-notice date section (MemberSection + "/TRA_NOTI_TIME");
// empty for an empty id.
QString MemberNotiTimeSection(const QString& memberId);

// The documents folder + "/VELLGARD/Torvi Updater Plus/Data/".
QString DefaultDataFolder();
// The data folder's stored form: "//" made "/" and "\\" made "\" (each in
// one pass over the text), then a "/" appended when the text does not end
// in "/" or "\". loading: as read (a text of one character keeps its form);
// otherwise as written (an empty text stays empty).
QString NormaliseDataPath(QString path, bool loading);

// ---- Sign-in data ----

// How a stored sign-in value is written.
enum class SignInForm {
  kEmpty,      // nothing stored
  kProtected,  // "P1:" + Base64
  kLegacy,     // the codec's upper-case hexadecimal (even length)
  kUnknown,    // neither: not readable
};
SignInForm StoredSignInForm(const QString& stored);

// The stored form of "<id>:<info>"; empty when the text could not be
// protected (no per-user key): the data is then not kept at all.
QString ProtectSignInText(const QString& text);
// The text of a stored value: the protected form unprotected, the older
// form decoded. Nothing when it is empty, unreadable (changed, another
// user's key) or of no known form.
std::optional<QString> UnprotectSignInText(const QString& stored);

// The info part of a sign-in text when it belongs to memberId: the text must
// begin with the id followed by ":" (id "kim" does not match "kimlee:pw");
// an empty id matches nothing.
std::optional<QString> SignInInfoFor(const QString& text, const QString& memberId);

// ---- The profile file itself ----

// What the start-up finds at the profile's place.
enum class ProfileFileState {
  kReadable,    // read as a profile, or missing (a first start)
  kUnreadable,  // there, but it cannot be opened or read (no permission, a folder)
  kCorrupt,     // read, but no profile: malformed, binary, or text without one value
};
ProfileFileState CheckProfileFile(const QString& path);

// Moves a profile that cannot be read aside (path + ".unreadable", then
// ".unreadable2" and on while taken), so that nothing the programs write
// into a new profile replaces it. The new path; empty when it stayed.
QString SetProfileAside(const QString& path);

// What the user is told of a profile that cannot be read, before anything
// else of the start-up: the program starts with the defaults (and may offer
// to reinstall itself); keptAt is where the file lies now (empty: it could
// not be moved and lies at path).
QString UnreadableProfileText(ProfileFileState state, const QString& path, const QString& keptAt);

}  // namespace profile
