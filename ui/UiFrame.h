#pragma once
// What the controls and popups read of the application frame (g_pMain):
// the brand codes that pick skins, whether the sign-in dialog is open, and
// the program folder. An installed implementation answers first (tests use
// SetUiFrame); else the frame's view while a frame exists (the frame sets it
// with SetFrameUiFrame); else a default: current and member brand "CV", no
// sign-in dialog, the running program's folder.
// GUI thread only.
#include <QString>

class IUiFrame {
 public:
  virtual ~IUiFrame() = default;
  virtual QString CompanyCur() const = 0;   // m_strCompanyCur: the current brand
  virtual QString Company() const = 0;      // m_strCompany: the member brand
  virtual bool SignInOpen() const = 0;      // m_pDlgLoginNew is set
  virtual QString InstallPath() const = 0;  // m_strInstallPath, ends with "/"
};

// The installed implementation, else the frame's, else the default.
IUiFrame& UiFrame();
// Installs an implementation that answers before the frame's (not owned);
// nullptr removes it.
void SetUiFrame(IUiFrame* frame);
// The frame's implementation, set by the frame while it exists (not owned);
// the frame removes itself before it goes.
void SetFrameUiFrame(IUiFrame* frame);

// Brand skin rule: "TV" gives skin 2, "CV" skin 3, anything else skin 1
// (compared exactly, as the popups do).
int SkinOfBrand(const QString& code);
// One of three choices by brand code: "OV" picks ov, "TV" picks tv, any
// other code (brand 3's "CV", an empty or unknown one) picks other. The
// popups compare exactly; some pictures ignore case (pass
// Qt::CaseInsensitive).
template <typename T>
T ByBrand(const QString& code, T ov, T tv, T other, Qt::CaseSensitivity cs = Qt::CaseSensitive) {
  if (code.compare(QLatin1String("OV"), cs) == 0) return ov;
  if (code.compare(QLatin1String("TV"), cs) == 0) return tv;
  return other;
}

// The sign-in brand: the member brand while the sign-in dialog is open,
// else the current brand.
QString SignInBrand();
