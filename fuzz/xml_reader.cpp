// Feeds arbitrary bytes to the XML reader with a reader that touches every element's data.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "QAR/crXml.h"
#include "fuzz/fuzzInput.h"

namespace {

class TouchingReader : public QAR::IXmlReader {
public:
    QAR::ErrorCat OnElementStart(QAR::IXmlElement& e) override {
        Touch(e);
        // Stop some parses from inside, as readers do on bad content.
        return e.GetAttributeCount() == 3 ? QAR::Err::InvalidFormat : nullptr;
    }
    QAR::ErrorCat OnElementEnd(QAR::IXmlElement& e) override {
        Touch(e);
        return e.GetTextLength() == 7 ? QAR::Err::InvalidFormat : nullptr;
    }

    uint32_t sink = 0;

private:
    void Touch(QAR::IXmlElement& e) {
        sink += static_cast<uint32_t>(e.GetNameID().View().size()) + e.GetTextLength();
        for (uint32_t i = 0; i <= e.GetAttributeCount(); ++i) {
            const QAR::StrID id = e.GetAttributeID(i);
            sink += static_cast<uint32_t>(e.GetAttributeInt(id)) + std::bit_cast<uint32_t>(e.GetAttributeFloat(id));
            if (const char* v = e.GetAttributeValue(i)) sink += static_cast<uint8_t>(v[0]);
        }
        if (const QAR::IXmlElement* parent = e.GetParent()) sink += parent->GetTextLength();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    FuzzInput::OnEngineThread([&] {
        QAR::RCPtr<QAR::IXmlParser> parser = QAR::CreateXmlParser();
        TouchingReader reader;
        (void)parser->ParseBytes(data, static_cast<uint32_t>(size), &reader);  // most inputs are refused
        (void)parser->GetErrorText();
    });
    return 0;
}
