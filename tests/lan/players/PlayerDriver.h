#pragma once

// The driver of a test player: the real program runs as it always does
// (RunApplication, InitInstance, the modal dialog), and this object sits on
// its event loop and acts as the user at the keyboard and mouse.
//
// It reads one command per line on stdin, as JSON, and answers each with one
// JSON line on stdout. It finds the dialog's controls by their object names
// ("control-<id>"), clicks them with mouse events, types into them with key
// events, and notices every real message box the program opens: it reports
// the box's text and caption at once and, unless told to hold boxes, presses
// its OK button as a user would. Besides the answers it writes event lines of
// its own, each with the time on CLOCK_MONOTONIC, which the harness shares:
//
//   {"event":"ready"}                      the driver runs on the event loop
//   {"event":"shown", ...}                 the dialog window was shown
//   {"event":"box", "text", "caption", "buttons", "open", "state"}
//   {"event":"box_closed", "text"}
//   {"event":"closed", "result", "state"}  the dialog ended
//   {"event":"exit"}                       InitInstance returned
//   {"event":"stall", "ms"}                the event loop stood still (the
//                                          window froze) for more than 0.5 s
//
// Commands (each may carry an "id", which its answer repeats):
//   {"cmd":"dump"}                                 every control's state
//   {"cmd":"click","control":1090}                 a left click on its centre
//   {"cmd":"click","control":1061,"later":true}    answered at once, clicked
//                                                  just after (for a click that
//                                                  opens a box to be answered;
//                                                  "key" takes "later" too)
//   {"cmd":"type","control":1069,"text":"ann","replace":true}
//   {"cmd":"key","key":"Escape"}                   to the control with focus
//   {"cmd":"select","control":1071,"text":"bob"}   a click on that list entry
//   {"cmd":"double_click","control":1071,"text":"bob"}  a double click on it
//   {"cmd":"ok"}                                   OK on the newest open box
//   {"cmd":"answer","button":"Play Again"}         that button of the newest box
//   {"cmd":"boxes","mode":"hold"|"auto","delay_ms":50}
//
// Left to itself ("auto"), the driver answers a box as a user who means what
// they did: OK, or Yes where the box asks a question.
//   {"cmd":"batch","steps":[...]}                  several, back to back
//
// While a message box is open the dialog takes no clicks or keys, as with a
// real modal box; such a command is answered with "blocked".

#include "Application.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QDialog;
class QMessageBox;
class QSocketNotifier;
class QWidget;

namespace lan {

class PlayerDriver : public QObject {
public:
    explicit PlayerDriver(QObject* parent);

    // Takes the windows already open, listens on stdin and says "ready".
    void Start();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadCommands();
    void HandleLine(const QByteArray& line);
    QJsonObject Execute(const QJsonObject& command);
    QJsonObject Click(const QJsonObject& command);
    QJsonObject Type(const QJsonObject& command);
    QJsonObject Key(const QJsonObject& command);
    QJsonObject CloseWindow();
    QJsonObject Select(const QJsonObject& command);
    QJsonObject DoubleClick(const QJsonObject& command);
    QJsonObject PressOk();
    QJsonObject Answer(const QJsonObject& command);
    QJsonObject SetBoxMode(const QJsonObject& command);
    QJsonObject Batch(const QJsonObject& command);

    void TakeDialog(QDialog* dialog);
    void NoticeBox(QMessageBox* box);
    void BoxHidden(QMessageBox* box);
    QWidget* Control(int id) const;
    QWidget* KeyboardTarget() const;
    bool IsBlockedByBox() const;
    QJsonObject State() const;
    QJsonArray OpenBoxes() const;

    QPointer<QDialog> m_dialog;
    QList<QPointer<QMessageBox>> m_openBoxes;
    void Heartbeat();

    QSocketNotifier* m_stdin = nullptr;
    double m_lastBeat = 0;
    double m_longestStall = 0;
    QByteArray m_pending;
    bool m_holdBoxes = false;
    int m_boxDelayMs = 50;
    int m_boxesSeen = 0;
    bool m_closed = false;
};

// Writes one JSON line on stdout, with the current time added as "t".
void Emit(QJsonObject line);
double MonotonicSeconds();

// The program's own main, with the driver started on its event loop. Returns
// what RunApplication returns, after the "exit" event.
int RunPlayer(platform::Application& application, int argc, char** argv);

} // namespace lan
