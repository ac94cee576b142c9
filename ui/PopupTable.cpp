// The mode table of the message popup: one row per mode, in mode order.
#include "PopupMode.h"

namespace {

using B = PopupBrand;
using F = PopupFace;
using L = PopupLayout;
using S = PopupSize;
using Lines = std::array<PopupLine, 8>;
using Buttons = std::array<PopupButtonSpec, 3>;

// A centred line at y.
constexpr PopupLine Mid(const char* text, int y, int px = 18) {
  // With x 0 and width 0 the rectangle runs from the left edge to the right edge, so the text is
  // centred on the whole window; Mid(t, 105) in the 300-wide small window centres in x 0 to 300,
  // from y 105 down.
  return PopupLine{text, 0, static_cast<short>(y), 0, static_cast<std::uint8_t>(px), false, false};
}
// A left-aligned line at (x, y).
constexpr PopupLine Left(const char* text, int x, int y, int px) {
  // Width 0 again runs the rectangle to the right edge, so Left(t, 20, 125, 12) in the 500-wide
  // window gets a rectangle 480 pixels wide from x 20.
  return PopupLine{text, static_cast<short>(x), static_cast<short>(y), 0, static_cast<std::uint8_t>(px), true, false};
}
// A line centred in the rectangle from x, width wide.
constexpr PopupLine Box(const char* text, int x, int y, int width, int px, bool grey = false) {
  // This is the only helper that sets a width or grey, so several pieces can share one y side by
  // side; the data-path row puts four boxes at y 158, alternating plain and grey.
  return PopupLine{text, static_cast<short>(x), static_cast<short>(y), static_cast<short>(width),
                   static_cast<std::uint8_t>(px), false, grey};
}

constexpr Lines Layout(L layout, std::array<const char*, 8> t) {
  Lines lines{};
  switch (layout) {
    case L::A:
      lines[0] = Mid(t[0], 105);
      break;
    case L::B:
      lines[0] = Mid(t[0], 89);
      lines[1] = Mid(t[1], 119);
      break;
    case L::C:
      lines[0] = Mid(t[0], 72);
      lines[1] = Mid(t[1], 102);
      lines[2] = Mid(t[2], 132);
      break;
    case L::D:
      lines[0] = Mid(t[0], 50);
      lines[1] = Mid(t[1], 85);
      lines[2] = Mid(t[2], 120);
      lines[3] = Mid(t[3], 155);
      break;
    case L::E:
      lines[0] = Mid(t[0], 72);
      lines[1] = Mid(t[1], 130, 12);
      lines[2] = Mid(t[2], 150, 12);
      break;
    case L::F:
      lines[0] = Mid(t[0], 57);
      lines[1] = Mid(t[1], 87);
      lines[2] = Mid(t[2], 136, 12);
      lines[3] = Mid(t[3], 156, 12);
      break;
    case L::G:
      lines[0] = Mid(t[0], 50);
      lines[1] = Mid(t[1], 90, 12);
      lines[2] = Mid(t[2], 110, 12);
      lines[3] = Mid(t[3], 130, 12);
      lines[4] = Mid(t[4], 150, 12);
      lines[5] = Mid(t[5], 170, 12);
      break;
    case L::None:
    case L::Free:
      break;
  }
  return lines;
}

// Button sets: the small window's pair and single, the wide window's.
constexpr Buttons SmallPair(F ok, F cancel) { return {{{1, ok, 85, 210}, {2, cancel, 190, 210}, {}}}; }
// Pairs put id 1, the OK id, on the left and id 2, the cancel id, 105 pixels to its right, both at
// y 210; a single button takes the pair's right slot (x 190 small, 390 wide), so a lone OK sits
// where Cancel would.
constexpr Buttons SmallOne(F ok = F::Ok) { return {{{1, ok, 190, 210}, {}, {}}}; }
// The wide pair is the small pair moved 200 pixels right, the same 200 by which the wide window
// (500) exceeds the small one (300).
constexpr Buttons WidePair(F ok, F cancel) { return {{{1, ok, 285, 210}, {2, cancel, 390, 210}, {}}}; }
constexpr Buttons WideOne(F ok = F::Ok) { return {{{1, ok, 390, 210}, {}, {}}}; }

// Texts are expanded through Layout at compile time, so every row is a constant expression and the
// static_asserts below can check the whole table.
constexpr PopupSpec Row(int mode, const char* name, S size, B back, B first, L layout, std::array<const char*, 8> t,
                        Buttons buttons, bool customer = false) {
  return PopupSpec{mode, name, size, back, first, layout, Layout(layout, t), buttons, customer};
}
// The given lines are kept as they are and the row is tagged Free rather than None; an empty list,
// as in the server-message and job-error rows, leaves all eight slots without text.
constexpr PopupSpec FreeRow(int mode, const char* name, S size, B back, B first, Lines lines, Buttons buttons,
                            bool customer = false) {
  return PopupSpec{mode, name, size, back, first, L::Free, lines, buttons, customer};
}

// The small window's single OK for the sign-in brand (0x14 ... 0x34).
constexpr PopupSpec SmallNotice(int mode, const char* name, L layout, std::array<const char*, 8> t) {
  // A small 300 by 250 window, with the background and OK both following the sign-in brand and one
  // OK, id 1, at x 190.
  return Row(mode, name, S::Small, B::SignIn, B::SignIn, layout, t, SmallOne());
}
constexpr PopupSpec Help(int mode, const char* name) {
  // Help rows fix only the 800 by 690 size and the sign-in skins; they have no lines, no buttons
  // and no customer line.
  return PopupSpec{mode, name, S::Help, B::SignIn, B::SignIn, L::None, {}, {}, false};
}

// Shared by rows 0x03 and 0xcc, which differ only in their first line.
constexpr const char* kBackupText1 = "백업 설정 시 저장매체에 포함된 내비지도 및 업데이트 이외의 파일을 백업합니다.";
constexpr const char* kBackupText2 = "내비게이션에 설정되어 있는 사항 (등록지점, 환경설정 등)과는 무관합니다.";
// First line of the four patch rows 0x0d to 0x10, which differ only in the second.
constexpr const char* kPatchError = "서버에서 패치 파일을 받을 수 없습니다.";

// Rows must stay in strictly rising mode order, one per mode, exactly 71 of them, or the
// static_asserts below stop the build; a new mode needs its enumerator, its row in place and a new
// count. Texts with %c or %s are templates, and a nullptr or empty text inside a layout keeps that
// slot's position while showing nothing from the table. Modes without a row, such as 0x22 to 0x27,
// fall to PopupSpecOf's generic rows.
constexpr PopupSpec kTable[] = {
    Row(0x00, "POPUP_CONFIRM_EXIT", S::Small, B::SignIn, B::SignIn, L::A, {"프로그램을 종료하시겠습니까?"},
        SmallPair(F::Yes, F::No)),
    Row(0x01, "POPUP_CONFIRM_STOP_UPDATE", S::Small, B::SignIn, B::SignIn, L::A, {"업데이트를 중단하시겠습니까?"},
        SmallPair(F::Yes, F::No)),
    Row(0x02, "POPUP_CANCEL_FORMAT", S::Wide, B::SignIn, B::Current, L::E,
        {"포맷 설정을 취소하겠습니까?", "포맷을 설정하면 USB / SD에 베드 섹터 발생 및 손상을 방지하여",
         "보다 안정적으로 관리할 수 있습니다."},
        WidePair(F::Yes, F::No)),
    Row(0x03, "POPUP_CONFIRM_CANCEL_BACKUP", S::Wide, B::SignIn, B::Current, L::E,
        {"백업 설정을 취소하시겠습니까?", kBackupText1, kBackupText2}, WidePair(F::Yes, F::No)),
    Row(0x04, "POPUP_CONFIRM_FORMAT", S::Wide, B::SignIn, B::Current, L::F,
        {"포맷하면 %c 드라이브에 있는 데이터가", "모두 삭제됩니다. 계속하시겠습니까?",
         "포맷을 하더라도 내비게이션에 설정되어 있는 사항에는",
         "영향을 주지 않습니다. (등록지점, 환경설정, 미디어설정 등)"},
        WidePair(F::Yes, F::No)),
    Row(0x05, "POPUP_BACKUP_OVER_2GB", S::Wide, B::SignIn, B::Current, L::F,
        {"백업 파일이 2GB를 초과하여 업데이트 시간이", "길어질 수 있습니다. 계속하시겠습니까?", "",
         "백업을 원하지 않으면 별도로 파일을 복사한 다음 이용하세요."},
        WidePair(F::Yes, F::No)),
    // Texts and buttons by the member brand (ui/DlgPopupText.cpp); the row
    // holds the variant of a brand that is neither "TV" nor "OV"/"CV".
    Row(0x06, "POPUP_VEHICLE_NOT_REGISTERED", S::Wide, B::SignIn, B::Member, L::D,
        {"보유한 차량이 없습니다.", "고객님이 중고차로 판매하여", "타인이 본인 차량 확인 절차를 거쳐 소유 여부가 이전되면",
         "보유차량 목록에서 자동으로 삭제가 됩니다."},
        WideOne()),
    FreeRow(0x07, "POPUP_JOIN_SUGGEST", S::Wide, B::SignIn, B::Member,
            {Mid("고객님 반갑습니다.", 50), Mid("코르발레에서 회원가입을 하시면", 85),
             Mid("보다 쉽게 내비게이션을 업데이트할 수 있습니다.", 120), Mid("가입하시겠습니까?", 155),
             Box("7일간 다시 표시하지 않기.", 35, 218, 140, 12, true)},
            WidePair(F::Join, F::JoinLater)),
    FreeRow(0x08, "POPUP_CONFIRM_HDD_PATH", S::Wide, B::SignIn, B::Current,
            {Mid("업데이트 수행은 하드디스크로 저장한 후", 47), Mid("이동식 저장매체로 복사가 진행됩니다.", 77),
             Mid("아래 하드디스크의 저장 경로를 그대로 사용하시겠습니까?", 107), PopupLine{},
             Mid("추후 환경설정에서도 변경하실 수 있습니다.", 166, 12)},
            WidePair(F::Ok, F::FolderChange)),
    Row(0x09, "POPUP_ALREADY_RUNNING", S::Small, B::Skin1, B::Skin1, L::B,
        {"토르비 업데이터 플러스가", "이미 실행 중입니다."}, SmallOne()),
    // L3 is the data folder.
    Row(0x0a, "POPUP_DOWNLOAD_FOLDER_INVALID", S::Wide, B::SignIn, B::Current, L::F,
        {"다운로드 폴더 설정이 올바르지 않습니다.", "",
         "우측상단의 환경설정 항목으로 이동하여 다시 설정해 주시기 바랍니다", nullptr},
        WideOne()),
    // %s: the target drive's root, or "하드디스크".
    FreeRow(0x0b, "POPUP_DOWNLOAD_LOCATION", S::Wide, B::SignIn, B::Current,
            {Mid("지도가 %s의 아래 경로에 저장됩니다.", 75), Left("지도 데이터 다운로드 위치", 20, 125, 12)},
            WidePair(F::Ok, F::Cancel)),
    // %s: the value text the caller set.
    Row(0x0c, "POPUP_HDD_SPACE_SHORT", S::Wide, B::SignIn, B::Current, L::F,
        {"하드디스크의 용량이 부족 합니다.", "추가로 %s 이상 용량을 확보해주세요.",
         "[참고] 저장위치를 SD카드 또는 USB로 선택한 경우에도 지도 데이터", "다운로드를 위해 하드디스크 용량이 필요합니다."},
        WideOne()),
    Row(0x0d, "POPUP_PATCH_SERVER_ERROR", S::Wide, B::Skin1, B::Skin1, L::B,
        {kPatchError, "서버 관리자에게 문의해 주시기 바랍니다."}, WidePair(F::Ok, F::Cancel)),
    Row(0x0e, "POPUP_PATCH_FIREWALL", S::Wide, B::Skin1, B::Skin1, L::B,
        {kPatchError, "방화벽의 차단 여부를 확인하십시오."}, WidePair(F::Ok, F::Cancel)),
    Row(0x0f, "POPUP_PATCH_NETWORK", S::Wide, B::Skin1, B::Skin1, L::B,
        {kPatchError, "네트워크 연결을 확인하고 다시 시도하십시오."}, WidePair(F::Ok, F::Cancel)),
    // L1 as the caller set it.
    Row(0x10, "POPUP_PATCH_FAILED", S::Wide, B::Skin1, B::Skin1, L::B, {kPatchError, nullptr},
        WidePair(F::Ok, F::Cancel)),
    // The variant without a target drive; the other is in code.
    FreeRow(0x11, "POPUP_DOWNLOAD_DONE_HELP", S::Wide, B::SignIn, B::SignIn,
            {Mid("최신 지도로 다운로드 완료하였습니다.", 54), Mid("SD카드로 복사 및 내비게이션 업데이트 방법은", 87, 12),
             Mid("하단의 도움말 버튼을 클릭하시면 확인할 수 있습니다.", 107, 12),
             Left("지도 데이터 다운로드 위치", 20, 137, 12)},
            {{{1, F::Ok, 180, 210}, {PopupId::kOpenFolder, F::FolderOpen, 285, 210}, {PopupId::kHelp, F::Help, 390, 210}}}),
    Row(0x12, "POPUP_CONFIRM_STOP_UPGRADE", S::Wide, B::SignIn, B::Skin1UnlessSignIn, L::F,
        {"", "업그레이드를 중지하시겠습니까?", "업그레이드를 중지하면 Torvi Update Plus가 자동 종료됩니다.", ""},
        WidePair(F::Ok, F::Cancel)),
    Row(0x13, "POPUP_SERVICE_DOWNLOAD_DONE_EXIT", S::Small, B::SignIn, B::Current, L::B,
        {"다운로드가 완료되었습니다.", "프로그램을 종료하겠습니다."},
        {{{1, F::Ok, 85, 210}, {PopupId::kOpenFolder, F::FolderOpen, 190, 210}, {}}}),
    SmallNotice(0x14, "POPUP_ENTER_ID", L::A, {"아이디를 입력하세요."}),
    SmallNotice(0x15, "POPUP_ENTER_PW", L::A, {"비밀번호를 입력하세요."}),
    SmallNotice(0x16, "POPUP_ENTER_ID_PW", L::B, {"아이디와 비밀번호를", "입력하세요."}),
    SmallNotice(0x17, "POPUP_APPLIED", L::A, {"적용되었습니다."}),
    SmallNotice(0x18, "POPUP_UPDATE_STOPPED", L::A, {"업데이트가 중단되었습니다."}),
    SmallNotice(0x19, "POPUP_LOGIN_WRONG", L::C,
                {"로그인 정보가 잘못되었습니다.", "아이디 또는 패스워드를 확인 후", "다시 로그인해주십시오."}),
    SmallNotice(0x1a, "POPUP_WRONG_SOFTWARE_VERSION", L::B, {"잘못된 소프트웨어 버전입니다.", "확인 후 다시 입력해주십시오."}),
    FreeRow(0x1b, "POPUP_AGREEMENT", S::Tall, B::Current, B::Current,
            {Left("개인정보(개인위치정보 포함) 수집 및 이용 약관", 20, 50, 18),
             Left("개인정보(개인위치정보 포함) 처리위탁 약관", 20, 230, 18), Left("동의함", 180, 190, 12),
             Left("동의 안 함", 280, 190, 12), Left("동의함", 180, 370, 12), Left("동의 안 함", 280, 370, 12)},
            {{{1, F::Ok, 390, 410}, {}, {}}}),
    SmallNotice(0x1c, "POPUP_USER_ID_UNAVAILABLE", L::F,
                {"현재 로그인된 사용자ID", "정보를 가져올 수 없습니다.", "다시 로그인 하신 후 설정을 변경해 주시기 바랍니다.", ""}),
    SmallNotice(0x1d, "POPUP_NO_LOGIN_REPLY", L::B, {"서버로부터 로그인인증", "응답데이터가 없습니다."}),
    // L0 as the caller set it, wrapped in (0, 20, 300, 200).
    FreeRow(0x1e, "POPUP_SERVER_MESSAGE", S::Small, B::SignIn, B::SignIn, {}, SmallOne()),
    FreeRow(0x1f, "POPUP_DATA_PATH_CHANGED", S::Wide, B::Current, B::Current,
            {Mid("지도 데이터 다운로드 경로가", 61), Mid("문서(Documents) 내 'VELLGARD' 하위로", 91),
             Mid("변경되었습니다.", 120), Box("기존 경로", 48, 158, 60, 12),
             Box("의 지도 데이터를 계속 사용하기 위해서는", 94, 158, 220, 12, true), Box("신규 경로", 305, 158, 55, 12),
             Box("로 이동시켜 주세요", 350, 158, 110, 12, true), Box("다시 보지 않기", 34, 218, 90, 12)},
            WideOne()),
    SmallNotice(0x20, "POPUP_CHECK_EMAIL_ID", L::B, {"이메일 아이디 또는 비밀번호를", "확인해 주시기 바랍니다."}),
    Row(0x21, "POPUP_NOT_OFFERED_YET", S::Wide, B::Current, B::Current, L::B,
        {"해당 차량은 다운로드 제공을 준비 중입니다.", "불편을 드려 죄송합니다."}, WideOne()),
    SmallNotice(0x28, "POPUP_COPY_ERROR", L::A, {"복사 중 오류가 발생했습니다."}),
    // L0 as the caller set it (SetMessage), a centred block; the buttons
    // follow its marker (ui/DlgPopupActions.cpp).
    FreeRow(0x29, "POPUP_JOB_ERROR_TEXT", S::Wide, B::Current, B::Current, {}, WideOne()),
    SmallNotice(0x2a, "POPUP_RESTORE_ERROR", L::A, {"복구 중 오류가 발생했습니다."}),
    SmallNotice(0x2b, "POPUP_BACKUP_ERROR_101", L::A, {"백업 중 오류가 발생했습니다.[101]"}),
    SmallNotice(0x2c, "POPUP_BACKUP_ERROR_103", L::A, {"백업 중 오류가 발생했습니다.[103]"}),
    SmallNotice(0x2d, "POPUP_HDD_FULL", L::A, {"하드디스크의 용량이 부족합니다."}),
    Row(0x2e, "POPUP_DELETE_FORMAT_ERROR", S::Wide, B::Current, B::Current, L::D,
        {"삭제(포맷)중 오류가 발생하였습니다.", "메모리카드 옆면의 Lock 설정을 확인해 주시고",
         "메모리카드 불량확인 및 메모리카드를 사용하는 프로그램을", "종료 후 재설치 하시기 바랍니다."},
        WideOne()),
    // Texts by the detail code (ui/DlgPopupText.cpp).
    FreeRow(0x2f, "POPUP_DOWNLOAD_ERROR", S::Wide, B::SignIn, B::Current, {}, WideOne()),
    SmallNotice(0x30, "POPUP_ELEVATION_QUERY_FAILED_1", L::A, {"Vista 상태 얻기 실패[1]"}),
    SmallNotice(0x31, "POPUP_ELEVATION_QUERY_FAILED_2", L::A, {"Vista 상태 얻기 실패[2]"}),
    SmallNotice(0x32, "POPUP_ELEVATION_REQUEST", L::B, {"업데이트가 필요하여", "실행 권한을 요청합니다."}),
    SmallNotice(0x33, "POPUP_INF_DOWNLOAD_ERROR", L::B, {"INF 다운로드 중", "오류가 발생했습니다."}),
    SmallNotice(0x34, "POPUP_STORAGE_LIST_RENEWED", L::B, {"저장위치 리스트가 갱신되었습니다.", "다시 선택해주세요."}),
    Row(0x3c, "POPUP_REMOVABLE_FOLDER_WARN", S::Wide, B::Current, B::Current, L::B,
        {"선택하신 폴더는 이동식 디스크 타입의 경로입니다.", "문제가 발생 할 수 있습니다. 계속하시겠습니까?"},
        WidePair(F::Ok, F::Cancel)),
    Row(0x3d, "POPUP_NON_HDD_REFUSED", S::Small, B::Current, B::Current, L::B,
        {"하드디스크 타입이 아닌 ", "드라이브로 설정할 수 없습니다."}, SmallOne()),
    Row(0x3e, "POPUP_FOLDER_SPACE_WARN", S::Wide, B::Current, B::Current, L::F,
        {"선택하신 폴더의 드라이브 ", "용량이 부족할 수 있습니다.", "16GB 이상의 용량을 확보하거나 ",
         "다른 폴더의 드라이브를 선택하실 것을 권장합니다."},
        WideOne()),
    Row(0x3f, "POPUP_PW_ERROR_LIMIT", S::Wide, B::Member, B::Member, L::B,
        {"로그인 비밀번호 오류 초과입니다.", "비밀번호 찾기 메뉴를 통해 변경 후 로그인 가능합니다."},
        {{{1, F::Ok, 190, 210}, {}, {}}}),
    Help(100, "POPUP_HELP_START_GUIDE"),
    Help(101, "POPUP_HELP_MODEL_SOFTWARE"),
    Help(102, "POPUP_HELP_USB_DVD"),
    Help(103, "POPUP_HELP_INSTALL_GUIDE"),
    Help(104, "POPUP_HELP_UPDATE_GUIDE"),
    // L4 by the value (ui/DlgPopupText.cpp).
    Row(0xc8, "POPUP_COPY_TO_MEDIA_ERROR", S::Wide, B::SignIn, B::Current, L::G,
        {"PC에서 이동식 저장매체로 복사 중 오류가 발생했습니다.", "잠시 후 다시 시도해 주십시오.",
         "동일한 현상이 지속적으로 발생되면", "하드디스크로 먼저 다운로드한 후에 이동식 저장매체로 수동 복사해 주십시오.",
         nullptr},
        WidePair(F::Retry, F::Cancel)),
    Row(0xc9, "POPUP_SD_INSERTED_CONFIRM", S::Wide, B::SignIn, B::Current, L::A,
        {"SD카드가 삽입되었으면 확인을 눌러주세요."}, WidePair(F::Ok, F::Cancel)),
    Row(0xca, "POPUP_INSERT_SD_CARD", S::Small, B::SignIn, B::Current, L::A, {"SD카드를 삽입해주세요."},
        SmallPair(F::Ok, F::Cancel)),
    FreeRow(0xcb, "POPUP_DORMANT_ACCOUNT", S::Small, B::SignIn, B::Member,
            {Mid("해당 계정은 휴면 계정입니다.", 82), Mid("확인을 누르시면 휴면 계정 해제를 위한", 120, 12),
             Mid("안내 페이지로 이동합니다.", 140, 12)},
            SmallPair(F::Ok, F::Cancel)),
    Row(0xcc, "POPUP_CONFIRM_BACKUP", S::Wide, B::SignIn, B::Current, L::E,
        {"백업 설정을 선택하시겠습니까?", kBackupText1, kBackupText2}, WidePair(F::Yes, F::No)),
    Row(0xcd, "POPUP_ACCOUNT_MOVED_OV", S::Wide, B::SignIn, B::Member, L::E,
        {"케스토가 오르반자동차 홈페이지와 통합이 되었습니다.",
         "확인을 누르시면 통합 회원 전환(E-Mail ID)을 위한 페이지로 이동합니다.",
         "통합 회원 전환 후 E-Mail ID로 다시 로그인 하시기 바랍니다."},
        WidePair(F::Ok, F::Cancel)),
    Row(0xce, "POPUP_ACCOUNT_MOVED_TV", S::Wide, B::SignIn, B::Member, L::E,
        {"타보자동차가 온라인 통합회원 서비스를 시작합니다.", "확인을 누르시면 타보밀로스 로그인 페이지로 이동합니다.",
         "홈페이지에서 로그인 후 통합회원(E-Mail ID)전환을 해주시기 바랍니다."},
        WidePair(F::Ok, F::Cancel)),
    Row(0xcf, "POPUP_ACCOUNT_MOVED_CV", S::Wide, B::SignIn, B::Member, L::E,
        {"코르발레 어카운트 서비스를 시작합니다.", "확인을 누르시면 코르발레 어카운트 회원가입을 위한 페이지로 이동합니다.",
         "신규 생성된 코르발레 어카운트 E-mail ID 통해 로그인 부탁 드립니다."},
        WidePair(F::Ok, F::Cancel)),
    FreeRow(0xd0, "POPUP_NOT_TARGET", S::Wide, B::SignIn, B::Current,
            {Mid("이미 최신버전으로 업데이트 대상 차량이 아닙니다.", 100)}, WideOne(), true),
    Row(0xd1, "POPUP_NOT_TARGET_OR_MAKER", S::Wide, B::SignIn, B::Current, L::B,
        {"이미 최신버전으로 업데이트 대상 차량이 아니거나,", "선택하신 제조사가 다릅니다."}, WideOne(), true),
    Row(0xd2, "POPUP_REINSTALL_NOTICE", S::Wide, B::SignIn, B::Current, L::D,
        {"Torvi Updater Plus의", "설치, 시작 메뉴 및 기본 다운로드 경로가", "'VELLGARD'으로 변경되었습니다.",
         "'확인'버튼을 클릭하시면 재설치가 진행됩니다."},
        WideOne()),
    FreeRow(0xd3, "POPUP_SERVICE_END", S::Wide, B::SignIn, B::Current,
            {Mid("업데이트 서비스 종료 안내", 50), Mid("선택하신 차종의 내비게이션 업데이트는 2018년까지만 제공되며,", 95, 14),
             Mid("2019년부터 종료될 예정입니다.", 120, 14), Mid("이용해 주셔서 감사합니다.", 145, 14)},
            WideOne(), true),
    FreeRow(0xd4, "POPUP_CONFIRM_DELETE_TEMP", S::Wide, B::SignIn, B::Current,
            {Mid("하드디스크에 다운로드 된 임시파일을 삭제하시겠습니까?", 102)}, WidePair(F::Ok, F::Cancel)),
    // L0 as the caller set it (may hold "\r\n").
    FreeRow(0xd5, "POPUP_DRIVE_SPACE_SHORT", S::Wide, B::SignIn, B::Current, {Mid(nullptr, 89)}, WideOne()),
    Row(0xd6, "POPUP_UPGRADE_RETRY", S::Wide, B::Skin1, B::Skin1, L::B,
        {"Torvi Updater Plus 업그레이드가 실패하였습니다.\n", "다시 시도하겠습니까?"}, WidePair(F::Ok, F::Cancel)),
};

// Counting with sizeof ties kRows to the initializer, so adding or removing a row without changing
// the expected count fails to compile.
constexpr int kRows = static_cast<int>(sizeof(kTable) / sizeof(kTable[0]));
static_assert(kRows == 71, "the popup has 71 modes");

// Requires each mode to be strictly greater than the one before, which rules out both misordered
// and duplicate rows; a duplicate would otherwise be silently shadowed, because PopupSpecOf
// returns the first row that matches.
constexpr bool InOrder() {
  for (int i = 1; i < kRows; ++i)
    if (kTable[i - 1].mode >= kTable[i].mode) return false;
  return true;
}
static_assert(InOrder(), "rows in mode order, each mode once");

}  // namespace

// Widths of the background pictures: wide and tall share 500 and help is 800. None falls through
// the switch to 0, the header's sign to keep the dialog's own size.
int PopupWidth(PopupSize size) {
  switch (size) {
    case PopupSize::Small: return 300;
    case PopupSize::Wide:
    case PopupSize::Tall: return 500;
    case PopupSize::Help: return 800;
    case PopupSize::None: break;
  }
  return 0;
}

// Small and wide share the 250 height and differ only in width, so the button row at y 210 fits
// both; the tall window's 450 leaves room for its OK at y 410.
int PopupHeight(PopupSize size) {
  switch (size) {
    case PopupSize::Small:
    case PopupSize::Wide: return 250;
    case PopupSize::Tall: return 450;
    case PopupSize::Help: return 690;
    case PopupSize::None: break;
  }
  return 0;
}

// Only Ok, Yes, Join, Retry and Format index a per-skin array. Skins 2 and 3 map to index 1 and 2,
// and every other value, skin 1 included, maps to index 0: Ok in skin 3 takes kOk[2], while Ok
// with skin 0 or 9 takes kOk[0], so an unexpected skin never indexes out of range. The other faces
// return one picture whatever the skin.
unsigned PopupFaceImage(PopupFace face, int skin) {
  const int s = (skin == 2 || skin == 3) ? skin - 1 : 0;
  static constexpr unsigned kOk[] = {557, 1136, 737};
  static constexpr unsigned kYes[] = {644, 1144, 749};
  static constexpr unsigned kJoin[] = {401, 1150, 741};
  static constexpr unsigned kRetry[] = {669, 670, 744};
  static constexpr unsigned kFormat[] = {752, 754, 753};
  switch (face) {
    case PopupFace::None: return 0;
    case PopupFace::Ok: return kOk[s];
    case PopupFace::Yes: return kYes[s];
    case PopupFace::Join: return kJoin[s];
    case PopupFace::Retry: return kRetry[s];
    case PopupFace::Format: return kFormat[s];
    case PopupFace::Register: return 1149;  // brand 2's only
    case PopupFace::Cancel: return 563;
    case PopupFace::No: return 645;
    case PopupFace::JoinLater: return 682;
    case PopupFace::RegisterLater: return 683;
    case PopupFace::FolderChange: return 637;
    case PopupFace::FolderOpen: return 641;
    case PopupFace::Help: return 667;
    case PopupFace::Close: return 333;
  }
  return 0;
}

// Returns the static table itself, which stays valid for the whole run and is already in mode
// order; count may be null when only the pointer is wanted.
const PopupSpec* PopupTable(int* count) {
  if (count) *count = kRows;
  return kTable;
}

// Gives code that builds its lines at run time the same positions the table uses; layout F with
// four texts yields lines at y 57 and 87 in 18 pixels, then at 136 and 156 in 12.
std::array<PopupLine, 8> PopupLayoutLines(PopupLayout layout, std::array<const char*, 8> texts) {
  return Layout(layout, texts);
}

// Scans the 71 rows linearly and returns a copy, so a caller may change its row without touching
// the table. A mode without a row gets a generic row with an empty name, no lines and layout None,
// shaped by its range; the ranges 0x46 to 0x63 and 0x69 to 0xc7, around the help modes 100 to 104,
// get size None and no buttons.
PopupSpec PopupSpecOf(int mode) {
  for (const PopupSpec& row : kTable)
    if (row.mode == mode) return row;
  PopupSpec generic;
  generic.mode = mode;
  generic.name = "";
  if ((mode >= 0x46 && mode <= 0x63) || (mode >= 0x69 && mode <= 0xc7)) {
    generic.size = PopupSize::None;
  } else if (mode >= 0x14 && mode <= 0x3b) {
    // For example, mode 0x22 lies in 0x14 to 0x3b, so it gets the 300 by 250 window with one OK at
    // x 190 and sign-in skins.
    generic.size = PopupSize::Small;
    generic.buttons = SmallOne();
  } else if (mode >= 0x3c && mode <= 0x45) {
    generic.size = PopupSize::Wide;
    // Unlike the small generic row, this one skins both the background and OK by the current
    // brand; mode 0x40, for example, gets the wide window with one OK at x 390.
    generic.back = generic.first = PopupBrand::Current;
    generic.buttons = WideOne();
  } else {
    // Only negative modes and modes above 0xd6 reach this branch, because every mode from 0x00 to
    // 0x13 and from 100 to 104 has a row; mode 0x100, say, gets OK at x 285 and Cancel at 390 on
    // sign-in skins.
    generic.size = PopupSize::Wide;
    generic.buttons = WidePair(F::Ok, F::Cancel);
  }
  return generic;
}
