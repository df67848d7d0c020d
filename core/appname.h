#ifndef ULVENOR_CORE_APPNAME_H_
#define ULVENOR_CORE_APPNAME_H_

// The program's name: it names the run log and the downloaded catalogue and ends the start line.
inline constexpr char AppName[] = "Ulvenor";

#endif  // ULVENOR_CORE_APPNAME_H_
