# fish completion for diskferry

set -l commands copy sign-in sign-out
set -l no_command "not __fish_seen_subcommand_from $commands"
set -l copy '__fish_seen_subcommand_from copy'

complete -c diskferry -f
complete -c diskferry -n $no_command -a copy -d 'Upload the files of a list, or files and folders, to a folder on the disk, without a window'
complete -c diskferry -n $no_command -a sign-in -d 'Sign in and keep the sign-in in the keyring'
complete -c diskferry -n $no_command -a sign-out -d 'Forget the kept sign-in'
complete -c diskferry -n $no_command -s V -l version -d 'Print the version'
complete -c diskferry -s h -l help -d 'Print the help'

# The folder on the disk is not looked up: completing it would need a sign-in.
complete -c diskferry -n '__fish_seen_subcommand_from sign-in' -l device -d 'Sign in without a display: a code entered on another device'

complete -c diskferry -n $copy -l to -x -d 'Folder on the disk, "/" or "A/B/"'
complete -c diskferry -n $copy -l list -r -F -d 'Upload list, one path per line, - for standard input'
complete -c diskferry -n $copy -F -d 'File or folder to copy'
complete -c diskferry -n $copy -l exclude -x -d 'Leave out names or paths matching a pattern'
complete -c diskferry -n $copy -l follow-links -d 'Enter links to folders inside the folders named'
complete -c diskferry -n $copy -l skip-identical -d 'Send nothing for a file whose remote copy has its size and SHA-256'
complete -c diskferry -n $copy -l retries -x -d 'Try a failed request again up to N times (0-100)'
complete -c diskferry -n $copy -l parallel -x -d 'Keep up to N uploads in flight (1-16)'
complete -c diskferry -n $copy -l no-trust-ensured-folders -d 'Check the remote folder for every file'
complete -c diskferry -n $copy -l no-verify -d 'Do not check the files sent on the disk'
complete -c diskferry -n $copy -l dry-run -d 'Print where each line would go, without requests'
complete -c diskferry -n $copy -s q -l quiet -d 'Print errors and the summary only'
complete -c diskferry -n $copy -s v -l verbose -d 'Print a line per file sent, skipped or failed'
complete -c diskferry -n $copy -l json -d 'Print one JSON object per item and a summary'
complete -c diskferry -n $copy -l log-file -r -F -d 'Append the output to a file, with time stamps'
