#pragma once
// The message popup's modes: every numbered message of the program is one
// row of a table (ui/PopupTable.cpp) that fixes the window size, which
// brand code skins the background and the first button, the text lines with
// their fonts and positions, and the buttons with their faces, positions and
// control ids. CDlgPopup lays itself out from its row; the few modes whose
// texts depend on the frame or the caller fill them in code
// (ui/DlgPopupText.cpp). Read-only data, any thread.
#include <QString>

#include <array>
#include <cstdint>

enum PopupMode : int {
  POPUP_CONFIRM_EXIT = 0x00,
  POPUP_CONFIRM_STOP_UPDATE = 0x01,
  POPUP_CANCEL_FORMAT = 0x02,
  POPUP_CONFIRM_CANCEL_BACKUP = 0x03,
  POPUP_CONFIRM_FORMAT = 0x04,
  POPUP_BACKUP_OVER_2GB = 0x05,
  POPUP_VEHICLE_NOT_REGISTERED = 0x06,
  POPUP_JOIN_SUGGEST = 0x07,
  POPUP_CONFIRM_HDD_PATH = 0x08,
  POPUP_ALREADY_RUNNING = 0x09,
  POPUP_DOWNLOAD_FOLDER_INVALID = 0x0a,
  POPUP_DOWNLOAD_LOCATION = 0x0b,
  POPUP_HDD_SPACE_SHORT = 0x0c,
  POPUP_PATCH_SERVER_ERROR = 0x0d,
  POPUP_PATCH_FIREWALL = 0x0e,
  POPUP_PATCH_NETWORK = 0x0f,
  POPUP_PATCH_FAILED = 0x10,
  POPUP_DOWNLOAD_DONE_HELP = 0x11,
  POPUP_CONFIRM_STOP_UPGRADE = 0x12,
  POPUP_SERVICE_DOWNLOAD_DONE_EXIT = 0x13,
  POPUP_ENTER_ID = 0x14,
  POPUP_ENTER_PW = 0x15,
  POPUP_ENTER_ID_PW = 0x16,
  POPUP_APPLIED = 0x17,
  POPUP_UPDATE_STOPPED = 0x18,
  POPUP_LOGIN_WRONG = 0x19,
  POPUP_WRONG_SOFTWARE_VERSION = 0x1a,
  POPUP_AGREEMENT = 0x1b,
  POPUP_USER_ID_UNAVAILABLE = 0x1c,
  POPUP_NO_LOGIN_REPLY = 0x1d,
  POPUP_SERVER_MESSAGE = 0x1e,
  POPUP_DATA_PATH_CHANGED = 0x1f,
  POPUP_CHECK_EMAIL_ID = 0x20,
  POPUP_NOT_OFFERED_YET = 0x21,
  POPUP_COPY_ERROR = 0x28,
  POPUP_JOB_ERROR_TEXT = 0x29,
  POPUP_RESTORE_ERROR = 0x2a,
  POPUP_BACKUP_ERROR_101 = 0x2b,
  POPUP_BACKUP_ERROR_103 = 0x2c,
  POPUP_HDD_FULL = 0x2d,
  POPUP_DELETE_FORMAT_ERROR = 0x2e,
  POPUP_DOWNLOAD_ERROR = 0x2f,
  POPUP_ELEVATION_QUERY_FAILED_1 = 0x30,
  POPUP_ELEVATION_QUERY_FAILED_2 = 0x31,
  POPUP_ELEVATION_REQUEST = 0x32,
  POPUP_INF_DOWNLOAD_ERROR = 0x33,
  POPUP_STORAGE_LIST_RENEWED = 0x34,
  POPUP_REMOVABLE_FOLDER_WARN = 0x3c,
  POPUP_NON_HDD_REFUSED = 0x3d,
  POPUP_FOLDER_SPACE_WARN = 0x3e,
  POPUP_PW_ERROR_LIMIT = 0x3f,
  POPUP_HELP_START_GUIDE = 100,
  POPUP_HELP_MODEL_SOFTWARE = 101,
  POPUP_HELP_USB_DVD = 102,
  POPUP_HELP_INSTALL_GUIDE = 103,
  POPUP_HELP_UPDATE_GUIDE = 104,
  POPUP_COPY_TO_MEDIA_ERROR = 0xc8,
  POPUP_SD_INSERTED_CONFIRM = 0xc9,
  POPUP_INSERT_SD_CARD = 0xca,
  POPUP_DORMANT_ACCOUNT = 0xcb,
  POPUP_CONFIRM_BACKUP = 0xcc,
  POPUP_ACCOUNT_MOVED_OV = 0xcd,
  POPUP_ACCOUNT_MOVED_TV = 0xce,
  POPUP_ACCOUNT_MOVED_CV = 0xcf,
  POPUP_NOT_TARGET = 0xd0,
  POPUP_NOT_TARGET_OR_MAKER = 0xd1,
  POPUP_REINSTALL_NOTICE = 0xd2,
  POPUP_SERVICE_END = 0xd3,
  POPUP_CONFIRM_DELETE_TEMP = 0xd4,
  POPUP_DRIVE_SPACE_SHORT = 0xd5,
  POPUP_UPGRADE_RETRY = 0xd6,
};

// Window sizes: the background pictures. None keeps the dialog's own size
// (modes without a layout).
enum class PopupSize : std::uint8_t { Small, Wide, Tall, Help, None };
int PopupWidth(PopupSize size);
int PopupHeight(PopupSize size);

// Which brand code picks a skin: the sign-in brand (the member brand while
// the sign-in dialog is open, else the current brand), the current brand,
// the member brand, always skin 1, or skin 1 unless the sign-in dialog is
// open (then the member brand).
enum class PopupBrand : std::uint8_t { SignIn, Current, Member, Skin1, Skin1UnlessSignIn };

// Faces of the popup's buttons. The first six come in the three skins.
enum class PopupFace : std::uint8_t {
  None,
  Ok,        // 확인
  Yes,       // 예
  Join,      // 가입
  Retry,     // 재시도
  Format,    // 포맷하고 진행
  Register,  // 등록 (brand 2 only)
  Cancel,    // 취소
  No,        // 아니오
  JoinLater,
  RegisterLater,
  FolderChange,  // 폴더 변경
  FolderOpen,    // 폴더 열기
  Help,          // 도움말
  Close,         // 닫기
};
// The PNG of a face in a skin (1, 2 or 3); unskinned faces ignore it.
unsigned PopupFaceImage(PopupFace face, int skin);

// Control ids of the popup.
namespace PopupId {
constexpr int kOk = 1;
constexpr int kCancel = 2;
constexpr int kOption = 11;
constexpr int kPathBox = 1022;
constexpr int kAgree1 = 1050;
constexpr int kDisagree1 = 1054;
constexpr int kFindPw = 1073;
constexpr int kChangeFolder = 1126;
constexpr int kWeb1 = 1127;
constexpr int kOpenFolder = 1129;
constexpr int kHelp = 1161;
constexpr int kAgree2 = 1166;
constexpr int kDisagree2 = 1167;
constexpr int kWeb2 = 1168;
constexpr int kDeleteTemp = 1170;
constexpr int kLink = 1174;
}  // namespace PopupId

// One text line: drawn in the rectangle (x, y, width, rest of the height),
// centred in it or left-aligned, at 12, 14 or 18 pixels, black or grey.
// width 0 means up to the right edge of the window.
struct PopupLine {
  const char* text = nullptr;  // UTF-8; nullptr: no line
  short x = 0;
  short y = 0;
  short width = 0;
  std::uint8_t px = 18;
  bool left = false;
  bool grey = false;
};

struct PopupButtonSpec {
  int id = 0;  // 0: no button
  PopupFace face = PopupFace::None;
  short x = 0;
  short y = 0;
};

// The text layouts of the table.
enum class PopupLayout : std::uint8_t { None, A, B, C, D, E, F, G, Free };

struct PopupSpec {
  int mode = 0;
  const char* name = "";
  PopupSize size = PopupSize::Wide;
  PopupBrand back = PopupBrand::SignIn;   // background picture
  PopupBrand first = PopupBrand::SignIn;  // first button (OK)
  PopupLayout layout = PopupLayout::None;
  std::array<PopupLine, 8> lines{};  // L0 ... L7
  std::array<PopupButtonSpec, 3> buttons{};
  bool customerLine = false;  // the customer-centre line K
};

// The row of a mode. Modes outside the table get a generic row: modes
// 0x46-0x63 and 0x69-0xc7 no layout at all (size None), others the wide
// two-button window without text (0x22-0x27, 0x35-0x3b, 0x40-0x45 and
// above 0xd6, in the shapes of their neighbours).
PopupSpec PopupSpecOf(int mode);
// Every mode of the table (71 rows), in mode order.
const PopupSpec* PopupTable(int* count);

// The lines of a standard layout with the texts given (unused texts may be
// null), as the table writes them.
std::array<PopupLine, 8> PopupLayoutLines(PopupLayout layout, std::array<const char*, 8> texts);

// Text of a line as a QString.
inline QString PopupText(const char* utf8) { return utf8 ? QString::fromUtf8(utf8) : QString(); }
