/*
 * Reads two wizard options from the profile's Settings section on every call, each call with a new
 * CProfile. NeverForcedModels drops empty pieces, so "a;;b;" gives a and b.
 */
#include "wizard/WizardSettings.h"

#include "platform/Profile.h"

namespace wizard_settings {

QStringList NeverForcedModels() {
  const CProfile profile;
  QStringList names;
  for (const QString& name :
       profile.GetString(QStringLiteral("Settings"), QStringLiteral("NeverForcedModels")).split(QLatin1Char(';')))
    if (!name.isEmpty()) names << name;
  return names;
}

QString GuideSpecialModel() {
  const CProfile profile;
  return profile.GetString(QStringLiteral("Settings"), QStringLiteral("GuideSpecialModel")).trimmed();
}

}  // namespace wizard_settings
