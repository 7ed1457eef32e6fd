// The record of a save in flight of a song with more than one name. The save's journal
// (the old bytes of an in-place write, or the new content copied into the song) lies
// beside the name the save used; met through another of its names (in another folder,
// or under a new name), the song would not lead to it. So before the save touches such
// a song, a small record is made durable in the user's own state folder
// ($XDG_STATE_HOME/sorvane/in-flight, else ~/.local/state/sorvane/in-flight; mode 0700),
// one file per song named by its device and inode (mode 0600), naming the journal's
// path. A load of a song with more than one link looks it up by the status it took of
// the song anyway; the record only leads to the journal, whose header must name the
// song before anything is done.
#pragma once
#include <sys/stat.h>

#include <string>

// The record's file for the song of this status: "<folder>/<device>-<inode>" in hex.
// Empty where the user has no state folder (no $XDG_STATE_HOME, no home).
std::string InFlightRecordPath(const struct stat& song);

// What a record holds when it can be trusted: a regular file of this user with one
// link that no one else may write, of a record's size and form, naming the song it
// is filed under.
enum class TRecordRead { Absent, Valid, NotOurs, Unreadable };
// Looks the record of the song up (one system call where there is none) and reads it:
// journal gets the journal's path when Valid; cause says why otherwise.
TRecordRead ReadInFlightRecord(const std::string& recordPath, const struct stat& song, std::string& journal,
                               std::string& cause);

// Removes the song's record (a failure changes nothing: a record whose journal is gone
// is removed at the next meeting).
void RemoveInFlightRecord(const std::string& recordPath);

// The record of one save, made and flushed (the file and its folder) when constructed,
// before the save touches the song; removed when it goes, once the journal is gone (a
// save that stops with the song partly written keeps both).
// Raises TJournalFailure naming the record where it cannot be made: the save then
// stops before the song changes, as the song's other names would not lead to its
// journal.
class TSaveInFlight {
public:
    TSaveInFlight(const struct stat& song, const std::string& journalPath);
    ~TSaveInFlight();
    TSaveInFlight(const TSaveInFlight&) = delete;
    TSaveInFlight& operator=(const TSaveInFlight&) = delete;

private:
    std::string path_, journal_;
};
