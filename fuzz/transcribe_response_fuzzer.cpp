// The backend's answer to a native transcription upload.
#include "fuzz_json.hpp"

#include <orchestrator/transcription_request.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)tamberlo::orchestrator::parse_transcribe_response(fuzz::text_of(data, size));
    return 0;
}
