// The application object of the desktop program.
#pragma once

#include <QApplication>

// A QApplication whose event delivery is one place to look at when tracing events.
class MyApplication : public QApplication {
    Q_OBJECT
public:
    MyApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
