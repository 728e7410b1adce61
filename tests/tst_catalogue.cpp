/*
 * Checks three functions without an application object: the service catalogue in normal and
 * factory mode, the count of /factory options on the command line, and LaunchUrl, which builds the
 * address opened for a resolved service or refuses it. The data rows also record which inputs are
 * accepted and which are refused.
 */
#include "SafeUrl.h"
#include "ServiceCatalogue.h"
#include "StartupArgs.h"

#include <QTest>

class tst_Catalogue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Normal mode offers two entries. The first carries the subtype, which BrowseType appends
    // after a comma, and it is the only default.
    void normalMode()
    {
        const auto catalogue = ServiceCatalogue(false);
        QCOMPARE(catalogue.size(), size_t(2));
        QCOMPARE(catalogue[0].Description, QStringLiteral("Vantrel Web Servers (HTTP)"));
        QCOMPARE(catalogue[0].BrowseType(), QByteArray("_http._tcp.,_vantrel"));
        QCOMPARE(catalogue[1].BrowseType(), QByteArray("_http._tcp."));
        QVERIFY(IsDefaultServiceType(catalogue[0]));
        QVERIFY(!IsDefaultServiceType(catalogue[1]));
    }

    void factoryMode()
    {
        const auto catalogue = ServiceCatalogue(true);
        // Factory mode has 17 entries in a fixed order, and the browse form's row numbers rely on
        // indexes 6, 8 and 9 here.
        QCOMPARE(catalogue.size(), size_t(17));
        QStringList descriptions;
        int defaults = 0;
        for (const ServiceTypeInfo &info : catalogue) {
            descriptions.append(info.Description);
            defaults += IsDefaultServiceType(info);
        }
        QCOMPARE(descriptions.indexOf(QStringLiteral("Vantrel Web Servers (HTTP)")), 8);
        QCOMPARE(descriptions[7], QStringLiteral("Trivial File Transfer (TFTP)"));
        QCOMPARE(descriptions[9], QStringLiteral("Web Servers (HTTP)"));
        QCOMPARE(defaults, 1);   // the _ravenna web server is not chosen
        QCOMPARE(catalogue[16].ServiceType, QByteArray("_vntmp-server._tcp"));
        QCOMPARE(catalogue[15].BrowseType(), QByteArray("_rtsp._tcp,_ravenna"));
        int launchable = 0;
        for (const ServiceTypeInfo &info : catalogue)
            launchable += info.Launchable;
        // Only 3 entries can be launched, and SSH at index 6 is not one of them.
        QCOMPARE(launchable, 3);
        QCOMPARE(catalogue[6].Description, QStringLiteral("Secure Shell (SSH)"));
        QVERIFY(!catalogue[6].Launchable);
    }

    // The expected counts equal the number of times the exact lowercase text /factory appears
    // anywhere in the arguments. No word boundary is needed, anything may follow it, and it counts
    // inside paths and when repeated back to back.
    void factoryOption_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("calls");
        QTest::newRow("none") << QStringList{} << 0;
        QTest::newRow("alone") << QStringList{"/factory"} << 1;
        QTest::newRow("letters after") << QStringList{"/factoryX"} << 1;
        QTest::newRow("blank and words after") << QStringList{"/factory", "more", "words"} << 1;
        QTest::newRow("capital F") << QStringList{"/Factory"} << 0;
        QTest::newRow("capitals") << QStringList{"/FACTORY"} << 0;
        QTest::newRow("hyphen") << QStringList{"-factory"} << 0;
        QTest::newRow("bare word") << QStringList{"factory"} << 0;
        QTest::newRow("between options") << QStringList{"/a", "/factory", "/b"} << 1;
        QTest::newRow("twice") << QStringList{"/factory", "/factory"} << 2;
        QTest::newRow("in a path") << QStringList{"C:/factory/tools"} << 1;
        QTest::newRow("glued twice") << QStringList{"/factory/factory"} << 2;
    }
    void factoryOption()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, calls);
        // The program path comes first, as in a real argument list; it contains no /factory, so it
        // adds nothing to the count.
        arguments.prepend(QStringLiteral("/usr/bin/vantrel-discovery"));
        QCOMPARE(FactoryOptionCount(ArgumentText(arguments)), calls);
    }

    void launchUrl_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("url");   // empty: nothing is opened
        QTest::newRow("resolved") << "http://" << "vnt-1234.local." << "80" << "http://vnt-1234.local.:80";
        QTest::newRow("port 8080") << "http://" << "dev.local." << "8080" << "http://dev.local.:8080";
        // An empty host and port still give a valid URL that holds just the scheme.
        QTest::newRow("not resolved yet") << "http://" << "" << "" << "http:";
        // From here on every row must give an invalid URL: either the host holds characters that
        // could change which server or path is reached, or the port is missing, above 65535 or
        // signed.
        QTest::newRow("slash") << "http://" << "evil.com/x" << "80" << "";
        QTest::newRow("at") << "http://" << "user@evil.com" << "80" << "";
        QTest::newRow("hash") << "http://" << "a#b" << "80" << "";
        QTest::newRow("query") << "http://" << "a?b=c" << "80" << "";
        QTest::newRow("blank") << "http://" << "a b.local." << "80" << "";
        QTest::newRow("control character") << "http://" << QStringLiteral("a\u0001b.local.") << "80" << "";
        QTest::newRow("colon") << "http://" << "evil.com:99" << "80" << "";
        QTest::newRow("percent") << "http://" << "a%2Fb" << "80" << "";
        QTest::newRow("backslash") << "http://" << "a\\b" << "80" << "";
        QTest::newRow("empty label") << "http://" << "a..b" << "80" << "";
        QTest::newRow("replacement character") << "http://" << QStringLiteral("a\uFFFD.local.") << "80" << "";
        QTest::newRow("host without port") << "http://" << "dev.local." << "" << "";
        QTest::newRow("port too large") << "http://" << "dev.local." << "65536" << "";
        QTest::newRow("port with sign") << "http://" << "dev.local." << "+80" << "";
    }
    void launchUrl()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, url);
        const QUrl result = LaunchUrl(scheme, host, port);
        if (url.isEmpty()) {
            // On failure, the message shows the URL that should not have been built.
            QVERIFY2(!result.isValid(), qPrintable(result.toString()));
        } else {
            QVERIFY(result.isValid());
            // Compared fully encoded so that any escaping in host or port shows up in the result.
            QCOMPARE(result.toString(QUrl::FullyEncoded), url);
        }
    }
};

QTEST_APPLESS_MAIN(tst_Catalogue)
#include "tst_catalogue.moc"
