/*
 * Defines the parentless constructors, the default destructors, and an ApplyModeRules that ignores
 * its product and returns FALSE.
 */
#include "pages/DlgMain.h"

CDlgMain::CDlgMain() : CDialog(nullptr) {}

CDlgMain::~CDlgMain() = default;

BOOL CListClass::ApplyModeRules(ProductRecord*) const { return FALSE; }

CDlgInstall::CDlgInstall() : CDialog(nullptr) {}

CDlgInstall::~CDlgInstall() = default;
