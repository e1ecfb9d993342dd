#pragma once
// A window that sees key presses before its controls ("key preview"): every
// key press meant for the window or any control inside it goes to the
// handler first; a key the handler takes never reaches the control.
#include <QObject>
#include <QPointer>
#include <functional>

class QAbstractButton;
class QWidget;

class TKeyPreview : public QObject {
    Q_OBJECT
public:
    // Returns true when it has taken the key (Qt::Key value).
    using Handler = std::function<bool(int key)>;

    // Works while the window exists; it owns the preview.
    TKeyPreview(QWidget* window, Handler handler);
    ~TKeyPreview() override;

    // The IMD map's arrows: Up clicks upButton, Down clicks downButton, and
    // neither key reaches a control of the window (a spin box with the focus
    // keeps its value). Other keys pass on.
    static TKeyPreview* UpDownButtons(QWidget* window, QAbstractButton* upButton,
                                      QAbstractButton* downButton);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    Handler handler_;
};
