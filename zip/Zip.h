#pragma once

// zip/: the Zip format. Reading archives, checking them and writing them in libzip's terms, down to
// the bytes of their records, and knowing nothing of where an archive is kept or when it takes its
// name (that is store/'s). Open these in this order:
//
//   ZipRecords.h      the records as they lie in an archive's bytes, read as the common readers read
//                     them (ReadZipRecords), with whatever those readers could take differently; the
//                     records a merge writes; a name as a message shows it (ShownName)
//   ArchiveFile.h     libzip over a file layer of the program's own: an archive read from a handle
//                     (OpenArchiveReading, ReadArchive) or changed (OpenArchiveUpdate)
//   NewVersion.h      the file a new version of an archive is written into, made by whoever keeps the
//                     archive (store/PendingArchive.h)
//   SourceCallback.h  what the program's libzip sources share: no exception unwinds into libzip's C
//   EntrySource.h     a libzip source that serves an entry's deflated data as it is
//   KeepEntries.h     the rule for an archive that already holds entries: a file held adds nothing,
//                     another of the same name goes in under a free name ("till (2).log")
//   MergeEntries.h    one archive's entries added after another's, every byte of the old kept
//                     (WriteAdded, WriteMerged)
//   ArchiveCheck.h    the run's check of what it wrote (CheckArchive, FlushAndVerifyArchive) and the
//                     operator's check of archives kept for years (VerifyArchive)
//   SecondReader.h    libarchive, reading every archive a second time, its own way
//   ArchiveWalk.h     the one walk through archives inside archives (--verify, --find, --restore)
//   WalkBudget.h      the bounds of one walk
//   ArchiveFolders.h  the one rule for a folder's archives (ListArchives)
//   ZipErrorText.h    libzip's text for one of its error codes
