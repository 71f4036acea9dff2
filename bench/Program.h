#pragma once
// The real program for the benchmarks: the application object, its two
// windows with the main one shown on Qt's offscreen platform, and the dialog
// seam answered by the benchmark. Commands are chosen through their menu
// items, so RunCommand and the view update run as they do for a user.

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "Commands.h"
#include "Dialogs.h"
#include "Forms.h"

class QApplication;
class TMenuItem;
class TStringGrid;

class Program {
public:
    // Sets QT_QPA_PLATFORM=offscreen unless the caller chose a platform.
    Program(int& argc, char** argv);
    ~Program();

    // Delivers everything the command left queued: the deferred view update
    // and the paint of every widget that asked for one.
    static void Settle();
    // Triggers the item's action as the menu does, then settles.
    void Choose(TMenuItem* item);

    // What the next file dialog answers; nothing means Cancel.
    std::optional<QString> nextFile;
    // Error boxes shown since the last TakeErrors.
    std::vector<QString> TakeErrors();
    // Paint events received by the viewports of the two tables.
    long Paints() const;

private:
    std::unique_ptr<QApplication> qt_;
    std::unique_ptr<TApplication> application_;
    std::vector<QString> errors_;
    class PaintCounter;
    PaintCounter* paints_ = nullptr;
};

// Resident-memory figures of this process, in KiB, from /proc/self/status.
struct Memory {
    long rssKb = 0;   // VmRSS
    long peakKb = 0;  // VmHWM
    static Memory Now();
    // Lowers VmHWM to the current resident size, so that the next peak read
    // is that of what runs in between. False where the kernel does not allow it.
    static bool ResetPeak();
};
