#pragma once
// Two lists of model names that the wizard takes from the profile's
// [Settings] section (both empty by default):
//   NeverForcedModels  "name1;name2;...": models whose DVD storage text does
//                      not force the settings step to the hard disk
//                      (exact names, compared with case)
//   GuideSpecialModel  the brand-3 model whose USB unit gets the wide
//                      guide with its own pictures (compared without case)
// GUI thread only.
#include <QString>
#include <QStringList>

namespace wizard_settings {

QStringList NeverForcedModels();
QString GuideSpecialModel();

}  // namespace wizard_settings
