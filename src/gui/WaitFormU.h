#pragma once

#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>

#include <vector>

class QLabel;
class QTimer;

namespace Kelvara {

class TWriteProgress;

// A picture of NumGlyphs frames side by side that moves to the next frame every Interval milliseconds while
// active. The frames of the wait window are drawn by the program itself.
class TAnimatedImage : public QWidget {
    Q_OBJECT
public:
    explicit TAnimatedImage(QWidget* Parent = nullptr);

    // Interval between two frames in milliseconds.
    void SetInterval(int Milliseconds);
    int Interval() const;
    int NumGlyphs() const { return static_cast<int>(Frames_.size()); }
    int Frame() const { return Frame_; }
    const QPixmap& Glyph(int Index) const { return Frames_.at(static_cast<std::size_t>(Index)); }
    void Start();
    void Stop();
    bool Active() const;

    // The wait window's four frames: a database whose layers light up one after another.
    static std::vector<QPixmap> WaitFrames(int Size);

    QSize sizeHint() const override { return QSize(32, 32); }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    std::vector<QPixmap> Frames_;
    QTimer* Timer_;
    int Frame_ = 0;
};

// The wait window over a running operation: a tool window captioned "Ожидайте" that the user cannot close,
// with the moving picture, the text of the operation and the elapsed time (with the bytes written so far when
// the operation writes a file).
class TWaitForm : public QWidget {
    Q_OBJECT
public:
    explicit TWaitForm(QWidget* Parent = nullptr);
    ~TWaitForm() override;

    QLabel* lblInfo() const { return lblInfo_; }
    QLabel* lblProgress() const { return lblProgress_; }
    TAnimatedImage* JvAnimatedImage() const { return Image_; }
    // The form disabled while this window is shown, and enabled again when it goes.
    QWidget* OwnerForm() const { return Owner_; }

    // Shows the byte counter of Progress (not owned; null: only the elapsed time).
    void SetProgress(const TWriteProgress* Progress) { Progress_ = Progress; }
    // Refreshes the elapsed time and the bytes written; a timer calls it twice a second.
    void UpdateProgress();

    // "1:05" or "1:02:05"; "14,2 МБ" and the like.
    static QString ElapsedText(qint64 Milliseconds);
    static QString BytesText(long long Bytes);

protected:
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    friend TWaitForm* ShowWait(QWidget* Owner, const QString& Info);
    friend void HideWait();

    QLabel* lblInfo_;
    QLabel* lblProgress_;
    TAnimatedImage* Image_;
    QTimer* ProgressTimer_;
    QElapsedTimer Elapsed_;
    const TWriteProgress* Progress_ = nullptr;
    QWidget* Owner_ = nullptr;
    bool Releasing_ = false;
};

// Disables Owner and shows the wait window with Info, centred over the main window (Owner's parent window).
// At most one wait window exists: one still shown is hidden first.
TWaitForm* ShowWait(QWidget* Owner, const QString& Info);
// Closes the wait window and enables its owner form again; without a wait window it does nothing.
void HideWait();
// The wait window now shown, or null.
TWaitForm* CurrentWaitForm();

} // namespace Kelvara
