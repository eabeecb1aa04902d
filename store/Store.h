#pragma once

// store/: where archives are kept. The working archive a run writes and the target it stores into,
// each written beside its name and given it only once flushed and read back (PendingArchive::Commit,
// the one way a new version takes an archive's name); the locks and temporary files that keeps safe
// from killed and overlapping runs. The bytes themselves are zip/'s. Open these in this order:
//
//   WorkingArchive.h   the run's working archive: opened with what a failed run left there
//                      (OpenWorkingArchive), written and checked (WriteArchive), or checked as it
//                      stands (CheckWorkingArchive)
//   PendingArchive.h   a new version of an archive beside it, and its Commit: flushed while it is read
//                      back and checked, then renamed over the archive and the folder flushed
//   Destination.h      the target's folder and name, opened before anything is written
//                      (OpenDestination), and the target to add to (OpenTargetToAddTo)
//   StoreArchive.h     the store: the working archive given the target's name, copied there, or merged
//                      into the target stored earlier, under the folder's store lock
//   StoreLock.h        one store into a folder at a time
//   LockFile.h         the lock file both the store lock and the job's lock (run/JobLock.h) stand on
//   Temporaries.h      the program's temporary files: their names, their making, what a killed run left
//   EarlierArchives.h  the job's earlier archives, which may hold a journal kept from deletion already
