// What a local file holds, read from its bytes: outside GNOME and KDE the
// desktop's viewer (xdg-open) picks the program by content, so a Java
// archive named "report.pdf" or a Windows shortcut named "photo.jpg" would
// reach the program registered for its kind. Only the kinds the desktop
// views are known here: PDF, pictures, plain text and HTML, office
// documents (OOXML and ODF, told by their members), sound and video. A ZIP
// is read as each of its readers reads it, a file of any other kind must
// not end in one, and a text reads as it does once its byte-order mark is
// decoded.
#pragma once

#include <string>

// Why the viewer may not be handed the regular file at hostPath (read
// through its links), in words ("holds a Java archive"); empty when what it
// holds is of a kind the desktop views and agrees with its name and with
// the name its links lead to (a name without an extension agrees with any
// such content; text is known by the names of text and web pages).
std::string DocumentRefusal(const std::string& hostPath);
