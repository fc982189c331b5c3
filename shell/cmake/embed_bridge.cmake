# Writes the bridge script as a C++ string (cmake -DIN=bridge.js -DOUT=x.cpp -P).
file(READ ${IN} text)
string(REGEX REPLACE "\n$" "" text "${text}")
file(WRITE ${OUT}.tmp "// Generated from shell/bridge/bridge.js; do not edit.\n#include <string_view>\n\nnamespace twk::shell::detail {\nextern const std::string_view kBridgeSource;\nconst std::string_view kBridgeSource = R\"twkbridge(${text})twkbridge\";\n}  // namespace twk::shell::detail\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
