#pragma once
// The sample world the reference servers serve: members of the three brands,
// their registered navigation units, the products' descriptions (".inf")
// with their package files (plain files and archives split into parts),
// the units' pictures and the global version file.
//
// Install() generates everything for the ports the server already listens
// on (addresses inside the data carry host and port) and registers:
//   member server (HTTPS listener, the request's port 444):
//     GET /QRD/QRDnChkRegist.mms      registration check (D1 id, D2 brand, D3 password)
//     GET /QRD/QRDChkDown.mms         download report of type-8 products
//   update host over TLS (the mapped 443):
//     GET /QRD/roloQRDChkRegist.mms   line check (D3 password)
//   update and version host (HTTP listener, port 80):
//     GET /QRD/QRDChkTrainfo.mms      traffic-information consent
//     /avn/TorviUpdate/{Inf,Package,Image,Version,Notice}/...   served files
//   update host over TLS (the mapped 444):
//     GET /QRD/roloQRDChkDown.mms, /QRD/fenniQRDChkDown.mms   download reports
// The package files follow the order of the shipped package catalogue
// ("Info/PackageInfo.txt"), whose lines are given to a description's files
// in order.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "testing/PackageBuilder.h"

class RefServer;

struct SampleUnit {
  QString brand;
  QString names;        // "CODE.inf", or "A.inf@B.inf" for a unit with two packages
  bool allowed = true;  // the update is allowed
  QString model;        // the first unit's model starts with the brand's member-kind letter
  QString modelCode;
  QString caption;      // vehicle caption
  QString carCode;      // vehicle code as the server writes it
  QString unitModel;
  QString unitInfo;     // four parts joined by "|"
  QString unitCode;
  QString medium;
  QString platform;
  QString picture;      // file names under Image/ and Image/navi/
  QString naviPicture;
};

struct SampleProduct {
  QString code;         // description name without ".inf"
  QString brand;
  int type = 0;         // the type the description's package type gives
  QString packageType;  // PACKAGE_TYPE
  QList<PackageBuilder::BuiltPackage> files;  // in description order
  QString infText;      // the description as served
};

struct SampleMember {
  QString id;
  QString password;
  QString brand;  // "OV", "TV", "CV"
  QChar kind;     // member kind letter of the brand
  QString name;
  QList<SampleUnit> units;
};

class SampleCatalog {
 public:
  static constexpr const char* kUpdateRoot = "/avn/TorviUpdate";

  // Adds MatchUnits() to the brands' catalogues (call before Install).
  void SetMatchUnits(bool on) { m_bMatchUnits = on; }
  // Makes the map file of one product mib MiB large (random bytes, so the
  // download carries them all; an archive then splits into six byte parts),
  // for a job a person can watch. The product is the one named by code, or
  // the first vehicle's of the member of that id. Call before Install.
  void SetLargeMap(int mib, const QString& memberOrProduct) {
    m_nLargeMapMib = mib;
    m_largeFor = memberOrProduct;
  }
  // Units the card-matching rules need, in the brand catalogues only (no
  // member has them, and they have no description): unit-code lists with
  // INT_/STD_ variants, the shared-update pairs 223/278 ("CV") and 340/406
  // ("OV"), the group 274/305 ("TV"), a "452" unit in "CV" and "OV", a
  // "436" unit for the "DHPE.KOR.SOP.05." family, a USB unit, and an "OV"
  // unit listed under "PD.KOR.SOP" only.
  static QList<SampleUnit> MatchUnits();

  // Told one line before each step of Install that takes a while (the
  // large map's bytes, its archive and parts, the rest), on the thread that
  // calls Install. Empty: nothing is told.
  void SetStepReport(std::function<void(const QString& line)> report) { m_report = std::move(report); }

  // Builds the catalogue under dir for server's ports and registers its
  // endpoints. False (see ErrorText) when generating failed.
  bool Install(RefServer& server, const QString& dir);
  QString ErrorText() const { return m_error; }

  const QList<SampleMember>& Members() const { return m_members; }
  const QList<SampleProduct>& Products() const { return m_products; }
  const SampleProduct* Product(const QString& code) const;
  const SampleMember* Member(const QString& id) const;
  // Every unit of a brand: the catalogue the server gives a guest.
  QList<SampleUnit> BrandUnits(const QString& brand) const;
  // Member-kind letter of a brand ('O', 'T', 'R'), or a null character.
  static QChar BrandKind(const QString& brand);

  // "http://127.0.0.1:<port>/avn/TorviUpdate"
  QString UpdateBaseUrl() const { return m_base; }
  // The registration check's reply text (before windows-949 encoding).
  QString RegistReply(const QString& id, const QString& brand, const QString& password) const;
  // The line check's reply: "200" for a guest or a known member, else "".
  QString LineCheckReply(const QString& id, const QString& password) const;

  // The values of the served version file.
  QString VersionText() const;
  int MapVersion() const;     // as a reader computes it
  int CameraVersion() const;

 private:
  bool Generate(const QString& dir);
  bool AddProduct(const QString& dir, SampleProduct product, const QList<PackageBuilder::PackageSpec>& specs,
                  const QList<QPair<QString, QString>>& extraKeys);
  QString UnitsReply(const QString& name, const QList<SampleUnit>& units) const;
  void Report(const QString& line) const {
    if (m_report) m_report(line);
  }

  QString m_base;
  QString m_error;
  bool m_bMatchUnits = false;
  int m_nLargeMapMib = 0;
  QString m_largeFor;
  QStringList m_largeCodes;  // the product codes SetLargeMap names
  std::function<void(const QString& line)> m_report;
  QList<SampleUnit> m_units;
  QList<SampleMember> m_members;
  QList<SampleProduct> m_products;
};
