/*
 * Defines the process-wide state that the header declares, with its start values. ResetMainState
 * puts every one of these values back to that start, and clears CurrentFile as well. The main
 * window, the commands and the tag engine share these values through that header.
 */
#include "MainState.h"

// Each operation owns this tag object only while it works on one file; MassTag's guard resets it
// even when a step throws.
std::unique_ptr<TID3v2Class> CurrentTag;
QString CurrentDir;
int32_t CurrentRow = 0;
std::string OpenMode;
std::string SplitMode;
std::string TagFromNameSeparator;
bool IncludeLyrics = false;

// The field change handlers read this flag, so filling the pages from a file does not mark its
// fields as edited.
bool LoadingTags = false;
bool SortCancelled = false;
// The batch loops raise these counts, and the summary shows Total minus Done as the untagged
// files. For example, 10 listed files with 2 failures give Tagged 8 and Untagged 2.
int32_t FilesTotal = 0, FilesDone = 0;
// 192 is the place of "Unknown", the last name of GenreNames. foOnCreated sets it again from the
// genre table it builds.
int32_t UnknownGenreIndex = 192;

// The position is the genre number: foOnCreated fills table row i and drop-down item i with name
// i. Reordering or inserting names therefore changes the number written for a name.
const QStringList GenreNames = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "Alt. Rock", "Bass", "Soul",
    "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer",
    "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll",
    "Hard Rock", "Folk", "Folk/Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin",
    "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock",
    "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening",
    "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony",
    "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "Acapella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House",
    "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat",
    "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian",
    "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime", "JPop", "Synthpop",
    "Abstract", "Art Rock", "Baroque", "Bhangra", "Big Beat", "Breakbeat", "Chillout",
    "Downtempo", "Dub", "EBM", "Eclectic", "Electro", "Electroclash", "Emo", "Experimental",
    "Garage", "Global", "IDM", "Illbient", "Industro-Goth", "Jam Band", "Krautrock", "Leftfield",
    "Lounge", "Math Rock", "New Romantic", "Nu-Breakz", "Post-Punk", "Post-Rock", "Psytrance",
    "Shoegaze", "Space Rock", "Trop Rock", "World Music", "Neoclassical", "Audiobook",
    "Audio Theatre", "Neue Deutsche Welle", "Podcast", "Indie Rock", "G-Funk", "Dubstep",
    "Garage Rock", "Psybient", "Unknown"};

void ResetMainState() {
    // Frees the tag object of any operation still holding one.
    CurrentTag.reset();
    CurrentFile.clear();
    CurrentDir.clear();
    CurrentRow = 0;
    OpenMode.clear();
    SplitMode.clear();
    TagFromNameSeparator.clear();
    IncludeLyrics = false;
    LoadingTags = false;
    SortCancelled = false;
    FilesTotal = FilesDone = 0;
    // This must equal the initializer above, or a reset would point at a different genre.
    UnknownGenreIndex = 192;
}
