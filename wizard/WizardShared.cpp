/*
 * Takes the brand and the current product from the global main frame, falling back to "CV" and
 * null when g_pMain is null.
 */
#include "wizard/WizardShared.h"

#include "frame/MainFrame.h"

namespace wizard_shared {

QString BrandCode() { return g_pMain != nullptr ? g_pMain->m_strCompanyCur : QStringLiteral("CV"); }

ProductRecord* CurrentProduct() { return g_pMain != nullptr ? g_pMain->m_pCurProduct : nullptr; }

}  // namespace wizard_shared
