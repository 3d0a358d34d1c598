// The two 552-byte records in which the peer describes files: the directory record of a
// listing and the promised-file record of a drag. Input: the peer's OS byte, then records.

#include "fuzz_support.hpp"
#include "model/remote_item.hpp"

namespace {

void check(const zem::ZEMRemoteFileWrapper& w) {
    FUZZ_CHECK(fuzz::isUtf8(w.filename()));
    FUZZ_CHECK(fuzz::isUtf8(w.fullPath()));
    (void)w.description();
    (void)w.fileExtension();
    (void)w.wlFileSize();
    (void)w.wlFileKindString(nullptr);
    if (auto t = w.lastModificationDate()) (void)zem::toSystemTime(*t);
    if (auto t = w.creationDate()) (void)zem::toSystemTime(*t);
    // The object-service coding carries a decoded record's name, type and size (dates past
    // what a time point holds saturate on the way).
    auto back = zem::ZEMRemoteFileWrapper::decode(w.encode());
    FUZZ_CHECK(back.ok());
    FUZZ_CHECK(back->filename() == w.filename());
    FUZZ_CHECK(back->fileAttributes().type == w.fileAttributes().type);
    FUZZ_CHECK(back->fileAttributes().size == w.fileAttributes().size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    if (size < 1) return 0;
    const uint8_t peerOS = data[0];
    const std::span<const uint8_t> rest(data + 1, size - 1);

    if (auto w = zem::ZEMRemoteFileWrapper::fromRemoteListData(rest, peerOS)) check(*w);
    if (auto w = zem::ZEMRemoteFileWrapper::fromRemoteSRVListData(rest, peerOS)) check(*w);
    const auto listing = zem::wrappersFromDirectoryRecords(rest, peerOS);
    FUZZ_CHECK(listing.size() == rest.size() / zem::kRemoteRecordSize);
    const auto promised = zem::wrappersFromPromisedFileRecords(rest, peerOS);
    FUZZ_CHECK(promised.size() == rest.size() / zem::kRemoteRecordSize);
    for (const auto& w : listing) check(w);
    for (const auto& w : promised) check(w);
    if (listing.size() >= 2) (void)listing[0].compare(listing[1]);
    return 0;
}
