#pragma once
// The switch messages' builders: `IUPipeCmd` sends a command with one body value, and
// `GenericUPipeCmd` fills that body from named values. Message text is made with the clipboard
// library's XML helper, so that both sides of the wire agree to the byte.
//
// The builders' delegate (who sends) is shared by the builders of one library instance, not by
// the process: `UPipeShared` is that slot.

#include <string>

#include "clipboard/simple_xml.hpp"

namespace km {

class KMDelegate;

struct UPipeShared {
    KMDelegate* delegate = nullptr;
    // A null delegate is ignored, as the class method did.
    void setDelegate(KMDelegate* d) {
        if (d) delegate = d;
    }
};

inline constexpr const char* kNamePipeName = "\\\\.\\pipe\\QOR_ClipboardAgent";
inline constexpr const char* kDefaultBodyTag = "Param_Clipboard_Info_2";

class IUPipeCmd {
public:
    explicit IUPipeCmd(UPipeShared& shared) : shared_(shared) {}
    virtual ~IUPipeCmd() = default;

    void SetUPipeCmd(const std::string& command) { strUPipeCmd_ = command; }
    void SetUPipeBody(const std::string& body) { strUPipeBody_ = body; }
    void SetUPipeBody(const std::string& body, const std::string& key);
    // The message text as it goes to the delegate (no delegate needed).
    std::string MessageText() const;
    // False without a command name or without a delegate: nothing was sent then.
    bool PostToRemote();

protected:
    UPipeShared& shared_;
    std::string strUPipeCmd_;
    std::string strUPipeBody_;
    char notClipboardMsg_ = 0;
    std::string bodyTag_;
};

class GenericUPipeCmd : public IUPipeCmd {
public:
    GenericUPipeCmd(UPipeShared& shared, std::string command) : IUPipeCmd(shared), strCmd_(std::move(command)) {}

    void setValue(const std::string& value, const std::string& key) { property_.Generate(key, value); }
    void setIntegerValue(int value, const std::string& key) { property_.Generate(key, std::to_string(value)); }
    // A number's plain text: whole numbers without a fraction ("3"), others as short as they
    // read back exactly ("0.25").
    void setNumberValue(double value, const std::string& key);
    bool PostMessageToRemote();

private:
    zem::SimpleXML property_;
    std::string strCmd_;
};

// Integer value of message text as the peer's string class reads it: leading white space, an
// optional sign, digits up to the first non-digit, saturated; 0 when there is no number.
int intValue(const std::string& text);

}  // namespace km
