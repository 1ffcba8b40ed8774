// Parsers of the cdrecord reports writer detection reads: the bus scan (-scanbus), the inquiry
// (-inq) and the capability report (-prcap).
//
// Each function looks at one output line as the line reader delivers it (no line end) and keeps
// no state of its own; callers feed the lines in order. Both spellings of cdrecord are
// understood: the original's "Identifikation" and Debian wodim's "Identification".
//
// Threads: any; nothing here touches shared state.
#pragma once

class String;

// What one line of cdrecord -scanbus tells.
enum class ScanbusLine {
    kOther,  // no CD drive on this line
    kDrive,  // a CD drive; its bus address (b,t,l) was stored
    kStop,   // the ATA devices begin: no further line names a SCSI drive
};

// Classifies one line of the bus scan; for kDrive, address receives the bus address such as
// "0,0,0".
ScanbusLine parseScanbusLine(const char* line, String& address);

// Appends the value of a vendor, product or revision line of cdrecord -inq to type, one blank
// after what is there. False (type unchanged) for any other line and for one without a quoted
// value.
bool parseInquiryLine(const char* line, String& type);

// A speed the capability report offers for one medium: the per-writer item suffix and its value.
struct SpeedOffer {
    const char* suffix;
    int speed;
};

// The offers of one line of cdrecord -prcap. DVD offers count only with dvdSupport;
// dvdPlusDrive (the drive's type text contains "DVD+") offers DVD+R and DVD+RW with every line.
// Fills offers (room for kMaxOffers) and returns their number.
inline constexpr int kMaxOffers = 8;
int parseCapabilityLine(const char* line, bool dvdSupport, bool dvdPlusDrive, SpeedOffer* offers);
