// Failures of whole-folder work (an Open, a list reload, the batch commands):
// each file that could not be handled is collected with its cause and reported
// once, instead of a message box per file. The cause is read from the exception
// the engine raised.
#pragma once
#include <QString>
#include <QStringList>
#include <exception>
#include <vector>

#include "id3/SaveJournal.h"
#include "platform/MessageBox.h"

// What was being done with the file when it failed.
enum class TFileAccess { Read, Write };

// The cause of a failure in a short sentence: a file locked by another program,
// missing permission, a file that is gone, a damaged tag ("Invalid frame data
// detected."), or else the failure's own message. path names the file, so that
// missing permission can be told apart for reading and writing.
QString FailureCause(const std::exception_ptr& failure, const QString& path, TFileAccess access);

// The files a command could not handle, in order, each with its cause.
class TFailureReport {
public:
    struct TEntry {
        QString text;  // the message the command gives for that file, path included
        QString path;
        QString cause;
    };
    void Add(const QString& text, const QString& path, const QString& cause);
    bool Empty() const { return entries_.empty(); }
    int Count() const { return static_cast<int>(entries_.size()); }
    bool Contains(const QString& path) const;
    const std::vector<TEntry>& Entries() const { return entries_; }
    // Orders the entries by path (a folder's own order means nothing to a reader).
    void SortByPath();
    // One line per file: its message, then its cause after a blank.
    QString Lines() const;

private:
    std::vector<TEntry> entries_;
};

// The one report of an Open or a list reload: every file and folder that could
// not be read, each with its cause (empty when there is none).
QString CouldNotBeReadText(const std::vector<TFailureReport::TEntry>& entries);

// The saves that were stopped midway (the program killed, the machine off) and
// what the program did about each when it met the song: each song named once,
// with what it holds now, in the order of their paths. Empty when there is none.
QString RepairedSavesText(const std::vector<TRepairReport>& repairs);

// The cause of a failed system call on a file or folder of the list.
QString ListEntryCause(int error, bool folder, bool link);

// While alive, the engine's own message boxes are held back (the application
// reports the same failures once, with their cause); the previous handler is put
// back on destruction.
class TEngineMessagesHeld {
public:
    TEngineMessagesHeld();
    ~TEngineMessagesHeld();
    TEngineMessagesHeld(const TEngineMessagesHeld&) = delete;
    TEngineMessagesHeld& operator=(const TEngineMessagesHeld&) = delete;
    QStringList texts;

private:
    MessageHandler previous_;
};

// The cause of a failed load for the user: what kept the file from being opened
// (a lock, permission, a missing file), or else "Invalid frame data detected.".
QString LoadFailureCause(const std::exception_ptr& failure, const QString& path);

// One run of a batch command: while alive, the engine's boxes are held back and
// the failures collect here (the command's slot points at this run). Text() gives
// what the summary adds: each failed file with its cause, then any engine message
// that no failure accounts for (a frame dropped from a file that was written).
class TBatchFailures {
public:
    explicit TBatchFailures(TBatchFailures*& slot);
    ~TBatchFailures();
    TBatchFailures(const TBatchFailures&) = delete;
    TBatchFailures& operator=(const TBatchFailures&) = delete;
    // Marks the start of the next file: the engine's boxes from here on belong to it.
    void NextFile() { mark_ = held_.texts.size(); }
    // Records a failure of the current file; the engine's boxes shown for it are
    // dropped, the failure names its cause.
    void Add(const QString& text, const QString& path, const QString& cause);
    const TFailureReport& Report() const { return report_; }
    QString Text() const;

private:
    TBatchFailures*& slot_;
    TBatchFailures* previous_;
    TFailureReport report_;
    TEngineMessagesHeld held_;
    qsizetype mark_ = 0;
};
