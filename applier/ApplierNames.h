/* The names the applier and the launcher share in the program's folder.
 *
 * A pending file is its target's name followed by QORV_PENDING_SUFFIX; a
 * kept old file is its name followed by QORV_OLD_SUFFIX; the journal, the
 * report, the announced and refused version and the notice are the program
 * file's name followed by their suffix (ApplierKeep.h says what each
 * means). No file the upgrade brings may end in one of these suffixes, or
 * it would be renamed over the applier's own bookkeeping. A program whose
 * name leaves no room for the longest suffix cannot be upgraded safely.
 *
 * Plain C with no includes, so that the applier (libc only) and the
 * launcher's upgrade component read the same list.
 */
#ifndef QORV_APPLIER_APPLIERNAMES_H
#define QORV_APPLIER_APPLIERNAMES_H

#define QORV_PENDING_SUFFIX ".uTMP"
#define QORV_OLD_SUFFIX ".uOLD"
#define QORV_KEPT_SUFFIX ".uKEPT"
#define QORV_DONE_SUFFIX ".uDONE"
#define QORV_UNDO_SUFFIX ".uUNDO"
#define QORV_REPORT_SUFFIX ".uOK"
#define QORV_VERSION_SUFFIX ".uVERSION"
#define QORV_REFUSED_SUFFIX ".uREFUSED"
#define QORV_NOTICE_SUFFIX ".uREVERTED"
/* The launcher's own, which the applier never touches: a version whose
 * program file called itself another version. */
#define QORV_MISMATCH_SUFFIX ".uMISMATCH"
/* The launcher's own too: the installation's number for staged releases
 * (support/auRollout.h), made once and kept for good. */
#define QORV_ID_SUFFIX ".uID"
/* A patch on its way, "<name>.uPATCH.uTMP": the launcher builds the
 * pending file of <name> from it and removes it; while it arrives it has
 * the attributes of an unfinished download, so the applier never moves it. */
#define QORV_PATCH_SUFFIX ".uPATCH"

/* Every suffix above, for a loop over them. */
#define QORV_BOOKKEEPING_SUFFIXES                                                                          \
  {                                                                                                        \
    QORV_PENDING_SUFFIX, QORV_OLD_SUFFIX, QORV_KEPT_SUFFIX, QORV_DONE_SUFFIX, QORV_UNDO_SUFFIX,            \
        QORV_REPORT_SUFFIX, QORV_VERSION_SUFFIX, QORV_REFUSED_SUFFIX, QORV_NOTICE_SUFFIX,                  \
        QORV_MISMATCH_SUFFIX, QORV_ID_SUFFIX, QORV_PATCH_SUFFIX                                            \
  }

/* The longest file name the file systems in use take (NAME_MAX), and the
 * longest suffix above (".uREVERTED", ".uMISMATCH"): a program file name
 * longer than their difference leaves no room for the names beside it. */
#define QORV_MAX_FILE_NAME 255
#define QORV_LONGEST_SUFFIX 10
#define QORV_MAX_PROGRAM_NAME (QORV_MAX_FILE_NAME - QORV_LONGEST_SUFFIX)

#endif
