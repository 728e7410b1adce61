// The yardstick for start-up: a bare Qt window of the same size with four tabs.
#include <QApplication>
#include <QTabWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTabWidget window;
    window.setWindowTitle(QStringLiteral("Bare Qt Window"));
    window.setFixedSize(450, 576);
    for (const char *name : {"Bonjour", "Legacy Discovery", "Basic Messaging", "Messaging"})
        window.addTab(new QWidget, QString::fromLatin1(name));
    window.show();
    return QApplication::exec();
}
