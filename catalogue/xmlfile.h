// Reads an XML file into a libxml2 document with the catalogue's parse settings.
#ifndef ULVENOR_CATALOGUE_XMLFILE_H_
#define ULVENOR_CATALOGUE_XMLFILE_H_

#include <libxml/tree.h>

#include <filesystem>

namespace updatelist {

// The parsed document, owned by the caller (xmlFreeDoc). Throws ulvenor::Error naming the file when
// it cannot be read or is not well-formed; the message gives the parser's reason and line. Nothing
// goes to stderr. No DTD loading, no external entities, no network, libxml2's default size limits;
// the encoding is found from the byte order mark (which then wins over the declaration) or the XML
// declaration.
xmlDoc* ReadXmlFile(const std::filesystem::path& path);

}  // namespace updatelist

#endif  // ULVENOR_CATALOGUE_XMLFILE_H_
