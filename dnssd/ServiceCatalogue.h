#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// One service type the "Bonjour" page offers.
struct ServiceTypeInfo {
    QByteArray ServiceType;   // DNS-SD type, handed to the daemon unchanged
    QByteArray SubType;       // may be empty
    QString Description;
    QString UrlScheme;        // such as "http://"; may be empty
    bool Launchable = false;

    // The type to browse for: the service type, with "," and the subtype when there is one.
    QByteArray BrowseType() const;
};

// The catalogue in table order: the web-server rows, or every row in factory mode.
std::vector<ServiceTypeInfo> ServiceCatalogue(bool factoryMode);

// The row that is chosen after the catalogue is built.
bool IsDefaultServiceType(const ServiceTypeInfo &info);
