// The update document: version comparison and the choice of the download address.
#include "fuzz-support.hpp"
#include "net/update-document.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	silenceObsLog();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const QByteArray body(reinterpret_cast<const char *>(data), static_cast<int>(size));
	const UpdateDocument document = readUpdateDocument(body);
	// Only a document that names a version can announce one.
	if (document.newer)
		FUZZ_CHECK(!document.version.isEmpty());
	return 0;
}
