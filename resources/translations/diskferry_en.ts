<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>diskferry</name>
    <message>
        <source>хранилище паролей (Secret Service) недоступно</source>
        <translation>the password store (Secret Service) cannot be reached</translation>
    </message>
    <message>
        <source>хранилище паролей заблокировано</source>
        <translation>the password store is locked</translation>
    </message>
    <message>
        <source>  diskferry copy --to ПАПКА [--list ФАЙЛ | [--exclude ШАБЛОН]... [--follow-links] ПУТЬ...]
                 [--skip-identical] [--retries N] [--parallel N]
                 [--no-trust-ensured-folders] [--no-verify] [--dry-run]
                 [-q | -v | --json] [--log-file ФАЙЛ]
</source>
        <translation>  diskferry copy --to FOLDER [--list FILE | [--exclude GLOB]... [--follow-links] PATH...]
                 [--skip-identical] [--retries N] [--parallel N]
                 [--no-trust-ensured-folders] [--no-verify] [--dry-run]
                 [-q | -v | --json] [--log-file FILE]
</translation>
    </message>
    <message>
        <source>                                скопировать файлы из списка или названные файлы и папки
                                в папку на Диске, без окна
  diskferry -h | --help         эта справка; diskferry КОМАНДА --help - справка команды
  diskferry -V | --version
</source>
        <translation>                                copy the files of a list, or files and folders named, to a folder
                                on the disk, without a window
  diskferry -h | --help         this help; diskferry COMMAND --help - the help of a command
  diskferry -V | --version
</translation>
    </message>
    <message>
        <source>Настройки: $XDG_CONFIG_HOME/diskferry/diskferry.ini; подробности: man diskferry
</source>
        <translation>Settings: $XDG_CONFIG_HOME/diskferry/diskferry.ini; more: man diskferry
</translation>
    </message>
    <message>
        <source>Использование:
</source>
        <translation>Usage:
</translation>
    </message>
    <message>
        <source>скопировать файлы из списка или названные файлы и папки в папку на Диске, без окна

</source>
        <translation>copy the files of a list, or files and folders named, to a folder on the disk, without a window

</translation>
    </message>
    <message>
        <source>Использование: diskferry sign-out
забыть вход, сохранённый командой sign-in

</source>
        <translation>Usage: diskferry sign-out
forget the sign-in kept by the command sign-in

</translation>
    </message>
    <message>
        <source>diskferry: %1. Справка: diskferry --help</source>
        <translation>diskferry: %1. Help: diskferry --help</translation>
    </message>
    <message>
        <source>ПАПКА</source>
        <translation>FOLDER</translation>
    </message>
    <message>
        <source>ФАЙЛ</source>
        <translation>FILE</translation>
    </message>
    <message>
        <source>ШАБЛОН</source>
        <translation>GLOB</translation>
    </message>
    <message>
        <source>параметр «%1» не сочетается с параметрами окна</source>
        <translation>the option &quot;%1&quot; does not go with the window&apos;s options</translation>
    </message>
    <message>
        <source>неизвестный параметр «%1»</source>
        <translation>unknown option &quot;%1&quot;</translation>
    </message>
    <message>
        <source>параметр «--%1» не принимает значения</source>
        <translation>the option &quot;--%1&quot; takes no value</translation>
    </message>
    <message>
        <source>у параметра «%1» нет значения</source>
        <translation>the option &quot;%1&quot; has no value</translation>
    </message>
    <message>
        <source>неизвестная команда «%1»</source>
        <translation>unknown command &quot;%1&quot;</translation>
    </message>
    <message>
        <source>не указана команда (copy, sign-in или sign-out)</source>
        <translation>no command given (copy, sign-in or sign-out)</translation>
    </message>
    <message>
        <source>лишний аргумент «%1»</source>
        <translation>extra argument &quot;%1&quot;</translation>
    </message>
    <message>
        <source>параметр «--%1» относится только к команде copy</source>
        <translation>the option &quot;--%1&quot; belongs to the command copy only</translation>
    </message>
    <message>
        <source>не указана папка на Диске: --to ПАПКА</source>
        <translation>no folder on the disk given: --to FOLDER</translation>
    </message>
    <message>
        <source>в папке на Диске «%1» есть пустой уровень, «.» или «..»</source>
        <translation>the folder on the disk &quot;%1&quot; holds an empty, &quot;.&quot; or &quot;..&quot; level</translation>
    </message>
    <message>
        <source>не указан файл списка: --list ФАЙЛ</source>
        <translation>no list file given: --list FILE</translation>
    </message>
    <message>
        <source>укажите либо список (--list), либо файлы и папки, а не то и другое</source>
        <translation>give either a list (--list) or files and folders, not both</translation>
    </message>
    <message>
        <source>пустой путь среди файлов и папок</source>
        <translation>an empty path among the files and folders</translation>
    </message>
    <message>
        <source>параметр «--%1» относится к файлам и папкам, названным после параметров</source>
        <translation>the option &quot;--%1&quot; is for files and folders named after the options</translation>
    </message>
    <message>
        <source>пустой шаблон: --exclude ШАБЛОН</source>
        <translation>an empty pattern: --exclude GLOB</translation>
    </message>
    <message>
        <source>--%1 ждёт число от %2 до %3, а не «%4»</source>
        <translation>--%1 wants a number from %2 to %3, not &quot;%4&quot;</translation>
    </message>
    <message>
        <source>параметры «%1» и «%2» нельзя указать вместе</source>
        <translation>the options &quot;%1&quot; and &quot;%2&quot; cannot be given together</translation>
    </message>
    <message>
        <source>не указан файл журнала: --log-file ФАЙЛ</source>
        <translation>no log file given: --log-file FILE</translation>
    </message>
    <message>
        <source>Сохранённый вход в Яндекс Диск удалён</source>
        <translation>The kept Yandex Disk sign-in was removed</translation>
    </message>
    <message>
        <source>Сохранённого входа в Яндекс Диск нет</source>
        <translation>There is no kept Yandex Disk sign-in</translation>
    </message>
    <message>
        <source>Сохранённый вход не удалён: </source>
        <translation>The kept sign-in was not removed: </translation>
    </message>
    <message>
        <source>это ссылка</source>
        <translation>it is a link</translation>
    </message>
    <message>
        <source>Пустые строки списка пропущены: %1</source>
        <translation>Empty lines of the list skipped: %1</translation>
    </message>
    <message>
        <source>Не удалось соединиться с %1 (%2): проверьте сеть и параметр [disk] api_base</source>
        <translation>Could not connect to %1 (%2): check the network and the setting [disk] api_base</translation>
    </message>
    <message>
        <source>Кэш контрольных сумм %1 не записан</source>
        <translation>The digest cache %1 was not written</translation>
    </message>
    <message>
        <source>diskferry: журнал «%1» не открыт: %2</source>
        <translation>diskferry: the log &quot;%1&quot; was not opened: %2</translation>
    </message>
    <message>
        <source>Ошибка копирования. Список файлов не прочитан: %1: %2</source>
        <translation>Copy failed. The list of files could not be read: %1: %2</translation>
    </message>
    <message>
        <source>тот же файл на Диске, что у строки %1, а файл другой</source>
        <translation>the same file on the disk as line %1&apos;s, but another file</translation>
    </message>
    <message>
        <source>в папке на Диске будет уровень «..»</source>
        <translation>the folder on the disk would hold a &quot;..&quot; level</translation>
    </message>
    <message>
        <source>файла нет</source>
        <translation>no such file</translation>
    </message>
    <message>
        <source>не обычный файл</source>
        <translation>not a regular file</translation>
    </message>
    <message>
        <source>файл не открывается: </source>
        <translation>the file does not open: </translation>
    </message>
    <message>
        <source>папка на Диске не прочитана: </source>
        <translation>the folder on the disk was not read: </translation>
    </message>
    <message>
        <source>КиБ</source>
        <translation>KiB</translation>
    </message>
    <message>
        <source>МиБ</source>
        <translation>MiB</translation>
    </message>
    <message>
        <source>ГиБ</source>
        <translation>GiB</translation>
    </message>
    <message>
        <source>ТиБ</source>
        <translation>TiB</translation>
    </message>
    <message>
        <source>ПиБ</source>
        <translation>PiB</translation>
    </message>
    <message>
        <source>%1 Б</source>
        <translation>%1 B</translation>
    </message>
    <message>
        <source> из </source>
        <translation> of </translation>
    </message>
    <message>
        <source>/с</source>
        <translation>/s</translation>
    </message>
    <message>
        <source>осталось </source>
        <translation>left </translation>
    </message>
    <message>
        <source>Копирование файла прервано: </source>
        <translation>Copying the file was stopped: </translation>
    </message>
    <message>
        <source>Пропущен, на Диске такой же: </source>
        <translation>Skipped, the same on the disk: </translation>
    </message>
    <message>
        <source>Скопирован: </source>
        <translation>Copied: </translation>
    </message>
    <message>
        <source>Повтор через %1 с (попытка %2 из %3): %4: %5</source>
        <translation>Again in %1 s (attempt %2 of %3): %4: %5</translation>
    </message>
    <message>
        <source>отправится</source>
        <translation>will be sent</translation>
    </message>
    <message>
        <source>без изменений</source>
        <translation>unchanged</translation>
    </message>
    <message>
        <source>Отправится: %1, без изменений: %2, не отправится: %3</source>
        <translation>To send: %1, unchanged: %2, not to be sent: %3</translation>
    </message>
    <message>
        <source>Продлённый вход не сохранён: </source>
        <translation>The renewed sign-in was not kept: </translation>
    </message>
    <message>
        <source>Продлённый вход не записан в %1 (%2): при следующем запуске понадобится новый вход</source>
        <translation>The renewed sign-in was not written to %1 (%2): the next run will need a new sign-in</translation>
    </message>
    <message>
        <source>Вход в Яндекс Диск сохранён, но </source>
        <translation>The Yandex Disk sign-in is kept, but </translation>
    </message>
    <message>
        <source>: разблокируйте его и повторите</source>
        <translation>: unlock it and try again</translation>
    </message>
    <message>
        <source>Нет действующего входа в Яндекс Диск: </source>
        <translation>No valid Yandex Disk sign-in: </translation>
    </message>
    <message>
        <source>Вход в Яндекс Диск не продлён (</source>
        <translation>The Yandex Disk sign-in was not renewed (</translation>
    </message>
    <message>
        <source>Яндекс Диск не принял и продлённый вход: </source>
        <translation>Yandex Disk refused the renewed sign-in too: </translation>
    </message>
    <message>
        <source>Яндекс Диск не принял токен доступа, а продлить вход нечем: </source>
        <translation>Yandex Disk refused the access token, and there is nothing to renew the sign-in with: </translation>
    </message>
    <message>
        <source>Яндекс Диск не принял токен доступа, а вход не продлён (</source>
        <translation>Yandex Disk refused the access token, and the sign-in was not renewed (</translation>
    </message>
    <message>
        <source>выполните diskferry sign-in</source>
        <translation>run diskferry sign-in</translation>
    </message>
    <message>
        <source>diskferry: окно программы не загружено: </source>
        <translation>diskferry: the program&apos;s window was not loaded: </translation>
    </message>
    <message>
        <source>папка %1 не папка</source>
        <translation>the folder %1 is not a folder</translation>
    </message>
    <message>
        <source>папка %1 принадлежит другому пользователю</source>
        <translation>the folder %1 belongs to another user</translation>
    </message>
    <message>
        <source>в папку %1 могут писать другие</source>
        <translation>others may write into the folder %1</translation>
    </message>
    <message>
        <source>это не обычный файл</source>
        <translation>it is not a regular file</translation>
    </message>
    <message>
        <source>файл принадлежит другому пользователю</source>
        <translation>the file belongs to another user</translation>
    </message>
    <message>
        <source>в файл могут писать другие</source>
        <translation>others may write into the file</translation>
    </message>
    <message>
        <source>файл больше %1 байт</source>
        <translation>the file is larger than %1 bytes</translation>
    </message>
    <message>
        <source>запись не удалась</source>
        <translation>writing failed</translation>
    </message>
    <message>
        <source>Ошибка настройки: не найден файл настроек &quot;%1&quot;</source>
        <translation>Settings error: the settings file &quot;%1&quot; was not found</translation>
    </message>
    <message>
        <source>Ошибка настройки: в файле настроек &quot;%1&quot; не задан параметр %2</source>
        <translation>Settings error: the settings file &quot;%1&quot; does not set %2</translation>
    </message>
    <message>
        <source>Ошибка настройки: в файле настроек &quot;%1&quot; неверное значение параметра %2: &quot;%3&quot;</source>
        <translation>Settings error: the settings file &quot;%1&quot; has a wrong value of %2: &quot;%3&quot;</translation>
    </message>
    <message>
        <source>значение содержит управляющие символы</source>
        <translation>the value holds control characters</translation>
    </message>
    <message>
        <source>файл настроек занят другим запуском</source>
        <translation>the settings file is held by another run</translation>
    </message>
    <message>
        <source>файл настроек не прочитан</source>
        <translation>the settings file was not read</translation>
    </message>
    <message>
        <source>Без изменений, не отправлено: %1 из %2 файлов</source>
        <translation>Unchanged, not sent: %1 of %2 files</translation>
    </message>
    <message>
        <source>Ошибка копирования файла: </source>
        <translation>Failed to copy the file: </translation>
    </message>
    <message>
        <source>Файл не прошёл проверку на Диске: </source>
        <translation>The file did not pass its check on the disk: </translation>
    </message>
    <message>
        <source>Адрес для загрузки не получен</source>
        <translation>No upload address was had</translation>
    </message>
    <message>
        <source>Операция копирования прервана пользователем</source>
        <translation>The copy was stopped by the user</translation>
    </message>
    <message>
        <source>Ошибка копирования. Список файлов для копирования не найден!</source>
        <translation>Copy failed. The list of files to copy was not found!</translation>
    </message>
    <message>
        <source>Отсутствуют данные для копирования</source>
        <translation>There is nothing to copy</translation>
    </message>
    <message>
        <source>Скопировано: %1 из %2 файлов</source>
        <translation>Copied: %1 of %2 files</translation>
    </message>
    <message>
        <source>Кэш контрольных сумм %1 не используется: %2</source>
        <translation>The digest cache %1 is not used: %2</translation>
    </message>
    <message>
        <source>Кэш контрольных сумм %1 не прочитан: %2; он будет записан заново</source>
        <translation>The digest cache %1 was not read: %2; it will be written anew</translation>
    </message>
    <message>
        <source>это не файл кэша</source>
        <translation>it is no digest cache</translation>
    </message>
    <message>
        <source>строка %1 повреждена</source>
        <translation>line %1 is damaged</translation>
    </message>
    <message>
        <source>Кэш контрольных сумм %1 не прочитан: %2; пробный запуск его не меняет</source>
        <translation>The digest cache %1 was not read: %2; a dry run leaves it as it is</translation>
    </message>
    <message>
        <source>папка на Диске «%1» содержит уровень «..»: ничего не отправлено</source>
        <translation>the folder on the disk &quot;%1&quot; holds a &quot;..&quot; level: nothing was sent</translation>
    </message>
    <message>
        <source>Список файлов обрывается на нулевом байте в строке %1; не прочитано байт: %2</source>
        <translation>The list of files ends at a NUL byte in line %1; bytes not read: %2</translation>
    </message>
    <message>
        <source>Ссылка ведёт в папку, внутри которой лежит, и не пройдена: %1</source>
        <translation>A link leads into a folder it lies in, and was not entered: %1</translation>
    </message>
    <message>
        <source>Папка не прочитана: %1: %2</source>
        <translation>Folder not read: %1: %2</translation>
    </message>
    <message>
        <source>Пропущен, не обычный файл: %1</source>
        <translation>Skipped, not a regular file: %1</translation>
    </message>
    <message>
        <source>Ссылка на папку пропущена (пройти: --follow-links): %1</source>
        <translation>Link to a folder skipped (to enter it: --follow-links): %1</translation>
    </message>
    <message>
        <source>на Диске %1 байт, отправлено %2</source>
        <translation>%1 bytes on the disk, %2 sent</translation>
    </message>
    <message>
        <source>SHA-256 на Диске %1, отправленного %2</source>
        <translation>SHA-256 on the disk %1, of what was sent %2</translation>
    </message>
    <message>
        <source>не удалось проверить на Диске (%1)</source>
        <translation>could not be checked on the disk (%1)</translation>
    </message>
    <message>
        <source>Диск сообщил, что загрузка не удалась</source>
        <translation>the disk said the upload failed</translation>
    </message>
    <message>
        <source>не удалось узнать, сохранён ли файл (%1)</source>
        <translation>could not learn whether the file was stored (%1)</translation>
    </message>
    <message>
        <source>ответ не прочитан</source>
        <translation>the answer was not read</translation>
    </message>
    <message>
        <source>Диск не сохранил файл за %1 мин</source>
        <translation>the disk did not store the file within %1 min</translation>
    </message>
    <message>
        <source>нет на Диске после загрузки</source>
        <translation>not on the disk after the upload</translation>
    </message>
    <message>
        <source>Папка %1 содержит %2 записей; прочитаны первые %3</source>
        <translation>The folder %1 holds %2 entries; the first %3 were read</translation>
    </message>
    <message>
        <source>diskferry: встроенный браузер не получит параметры: </source>
        <translation>diskferry: the built-in browser will not get the switches: </translation>
    </message>
    <message>
        <source>diskferry: нет дисплея для окна (DISPLAY и WAYLAND_DISPLAY не заданы); без окна работают diskferry copy и diskferry sign-out</source>
        <translation>diskferry: no display for the window (neither DISPLAY nor WAYLAND_DISPLAY is set); without a window diskferry copy and diskferry sign-out work</translation>
    </message>
    <message>
        <source>Параметры copy:
  --to ПАПКА        папка на Диске: &quot;/&quot; или &quot;A/B/&quot; (недостающая &quot;/&quot; в конце добавляется)
  --list ФАЙЛ       список файлов, по одному пути в строке (по умолчанию list.txt
                    в рабочем каталоге); &quot;-&quot; - стандартный ввод; подойдёт любой
                    читаемый файл: канал, /dev/stdin, &lt;(find ...)
  ПУТЬ...           файлы и папки вместо списка: файл ложится в ПАПКУ под своим
                    именем, папка - со всем деревом под своим именем (ПАПКА/Photos/...;
                    файлы &quot;.&quot;, &quot;..&quot; и &quot;/&quot; - прямо в ПАПКУ), файлы папки идут
                    по порядку байтов их путей; особые файлы пропускаются со строкой
  --exclude ШАБЛОН  не брать из названных папок файлы и папки по шаблону (* ? [...]):
                    шаблон без &quot;/&quot; - имя на любой глубине, с &quot;/&quot; - путь внутри
                    названной папки, &quot;/&quot; в конце - только папки; можно повторять
  --follow-links    заходить по ссылкам на папки внутри названных папок (петля
                    называется и не проходится); ссылки на файлы берутся всегда
  --skip-identical  не передавать файл, если на Диске на его месте уже лежит файл
                    того же размера и с той же суммой SHA-256 (папка на Диске читается
                    один раз; суммы неизменённых файлов берутся из кэша
                    $XDG_CACHE_HOME/diskferry/digests)
  --retries N       повторять запрос, не прошедший из-за ответа 429 или 5xx, обрыва
                    соединения, отказа в соединении, неизвестного имени сервера или
                    тайм-аута, до N раз (от 0 до 100, по умолчанию 0)
  --parallel N      передавать до N файлов одновременно, каждый по своему соединению
                    (от 1 до 16, по умолчанию 4; 1 - по одному файлу)
  --no-trust-ensured-folders
                    проверять папку на Диске для каждого файла, даже если она уже
                    найдена или создана в этом копировании (по умолчанию не проверять)
  --no-verify       не проверять отправленные файлы на Диске (по умолчанию каждая
                    папка читается снова после последней загрузки в неё, и файл,
                    которого там нет или размер либо SHA-256 которого не совпадает
                    с отправленным, считается не скопированным)
  --dry-run         только показать для каждой строки списка путь файла на Диске и,
                    третьим полем, почему строка не будет скопирована (файла нет,
                    это не обычный файл, ...); запросов нет. С --skip-identical
                    читает папки на Диске (только чтение, нужен вход) и помечает
                    строку &quot;отправится&quot;, &quot;без изменений&quot; или почему нет; затем итог
                    &quot;Отправится: N, без изменений: M, не отправится: K&quot;
  -q, --quiet       выводить только строки ошибок и итог
  -v, --verbose     выводить строку о каждом файле: скопирован, пропущен как
                    одинаковый или не скопирован
  --json            выводить в stdout только JSON: объект на каждый файл (line, local,
                    remote, outcome, bytes, error, verified), затем объект итога
  --log-file ФАЙЛ   дописывать выведенные строки (кроме строки хода) также в ФАЙЛ,
                    каждую с датой и временем в начале
  -h, --help        эта справка

copy берёт токен из [oauth] access_token, пока он не истёк, затем из входа,
сохранённого командой sign-in, затем продлевает вход по [oauth] refresh_token.
Токен, который Диск не принял (ответ 401), продлевается один раз тем же путём.
Если с [disk] api_base не удалось соединиться ни разу, копирование останавливается
одной строкой.
Пустые строки списка пропускаются. Строки ошибок и итог (&quot;Скопировано: X из N файлов&quot;)
выводятся в stdout; пока stderr - терминал, в нём обновляется строка хода копирования.
SIGINT и SIGTERM действуют как Stop.
Командная строка говорит по-английски при английской локали сообщений (LC_ALL,
LC_MESSAGES, LANG: en_*) и по-русски при любой другой.

Коды завершения: 0 - всё скопировано; 1 - не всё скопировано, вход не выполнен
или --dry-run нашёл строку, которая не будет скопирована;
2 - ничего не сделано (параметры, нет дисплея для окна, настройки, вход, список);
4 - Диск не принял вход во время копирования, и продлить его не удалось
(выполните diskferry sign-in); 130 - копирование прервано сигналом SIGINT (Ctrl+C),
143 - сигналом SIGTERM.
</source>
        <translation>Options of copy:
  --to FOLDER       the folder on the disk: &quot;/&quot; or &quot;A/B/&quot; (a missing final &quot;/&quot; is added)
  --list FILE       the list of files, one path per line (by default list.txt in the
                    working directory); &quot;-&quot; is standard input; any readable file will
                    do: a pipe, /dev/stdin, &lt;(find ...)
  PATH...           files and folders instead of a list: a file goes into FOLDER under
                    its name, a folder with its whole tree under its own name
                    (FOLDER/Photos/...; the files of &quot;.&quot;, &quot;..&quot; and &quot;/&quot; straight into
                    FOLDER), a folder&apos;s files in byte order of their paths; special
                    files are skipped with a line
  --exclude GLOB    leave out of the named folders the files and folders matching GLOB
                    (* ? [...]): a pattern without &quot;/&quot; is a name at any depth, one with
                    &quot;/&quot; a path inside the named folder, a final &quot;/&quot; folders only;
                    may be repeated
  --follow-links    enter links to folders inside the named folders (a loop is told
                    and not entered); links to files are always taken
  --skip-identical  send no file whose place on the disk already holds a file of the
                    same size and SHA-256 (a folder on the disk is read once; the
                    digests of unchanged files come from the cache
                    $XDG_CACHE_HOME/diskferry/digests)
  --retries N       try a request again that failed with 429 or 5xx, a broken or
                    refused connection, an unknown server name or a time-out, up to
                    N times (0 to 100, default 0)
  --parallel N      send up to N files at once, each on a connection of its own
                    (1 to 16, default 4; 1 - one file at a time)
  --no-trust-ensured-folders
                    check the folder on the disk for every file, even when this copy
                    has already found or made it (by default not checked)
  --no-verify       do not check the files sent on the disk (by default each folder is
                    read again after its last upload, and a file that is not there or
                    whose size or SHA-256 differs from what was sent counts as not
                    copied)
  --dry-run         only show, for each line of the list, the file&apos;s path on the disk
                    and, as a third field, why the line would not be copied (no such
                    file, not a regular file, ...); no requests. With --skip-identical
                    it reads the folders on the disk (reads only, a sign-in is needed)
                    and marks each line &quot;will be sent&quot;, &quot;unchanged&quot; or why not; then
                    the summary &quot;To send: N, unchanged: M, not to be sent: K&quot;
  -q, --quiet       print only the error lines and the summary
  -v, --verbose     print a line for every file: copied, skipped as the same or not
                    copied
  --json            print only JSON on stdout: an object per file (line, local, remote,
                    outcome, bytes, error, verified), then the summary object
  --log-file FILE   append the printed lines (but the progress line) to FILE as well,
                    each after the date and time
  -h, --help        this help

copy takes its token from [oauth] access_token while it has not expired, then from the
sign-in kept by the command sign-in, then renews the sign-in with [oauth] refresh_token.
A token the disk refused (answer 401) is renewed once the same way.
When [disk] api_base could not be reached even once, the copy stops with one line.
Empty lines of the list are skipped. The error lines and the summary (&quot;Copied: X of N
files&quot;) go to stdout; while stderr is a terminal, a progress line is drawn there.
SIGINT and SIGTERM act as Stop.
The command line speaks English under an English messages locale (LC_ALL, LC_MESSAGES,
LANG: en_*) and Russian under any other.

Exit status: 0 - everything copied; 1 - not everything copied, no sign-in, or --dry-run
found a line that would not be copied;
2 - nothing done (arguments, no display for the window, settings, sign-in, list);
4 - the disk refused the sign-in during the copy and it could not be renewed
(run diskferry sign-in); 130 - the copy was stopped by SIGINT (Ctrl+C),
143 - by SIGTERM.
</translation>
    </message>
    <message>
        <source>ответ на запрос кода входа - не объект JSON</source>
        <translation>the answer to the sign-in code request is no JSON object</translation>
    </message>
    <message>
        <source>в ответе на запрос кода входа нет годного поля %1</source>
        <translation>the answer to the sign-in code request has no usable field %1</translation>
    </message>
    <message>
        <source>Использование:
  diskferry                     окно программы
  diskferry sign-in             окно входа в Яндекс Диск; вход сохраняется в хранилище паролей
  diskferry sign-in --device    вход без окна: код вводится на странице Яндекса на другом устройстве
  diskferry sign-out            забыть сохранённый вход
</source>
        <translation>Usage:
  diskferry                     the program&apos;s window
  diskferry sign-in             the Yandex Disk sign-in window; the sign-in is kept in the password store
  diskferry sign-in --device    sign in without a window: the code is entered on Yandex&apos;s page on another device
  diskferry sign-out            forget the kept sign-in
</translation>
    </message>
    <message>
        <source>Использование: diskferry sign-in [--device]
окно входа в Яндекс Диск; вход сохраняется в хранилище паролей (Secret Service)

  --device     вход без окна и без дисплея: программа показывает адрес и код,
               код вводится на этой странице в любом браузере (на телефоне,
               на другом компьютере), и вход разрешается там же; программа
               ждёт, пока код действует. Вход сохраняется в хранилище паролей,
               а без него - в файле настроек ([oauth] refresh_token)
  -h, --help   эта справка

Коды завершения: 0 - вход выполнен и сохранён; 1 - вход не выполнен (код истёк,
вход отклонён, ошибка службы); 2 - ничего не сделано (параметры, нет дисплея
для окна, настройки); 130 - ожидание прервано сигналом SIGINT (Ctrl+C).

</source>
        <translation>Usage: diskferry sign-in [--device]
the Yandex Disk sign-in window; the sign-in is kept in the password store (Secret Service)

  --device     sign in without a window and without a display: the program shows an address
               and a code, the code is entered on that page in any browser (on a phone, on
               another computer), and the sign-in is allowed there; the program waits while
               the code is valid. The sign-in is kept in the password store, and without one
               in the settings file ([oauth] refresh_token)
  -h, --help   this help

Exit status: 0 - signed in and kept; 1 - not signed in (the code expired, the sign-in
was refused, a service error); 2 - nothing done (arguments, no display for the
window, settings); 130 - the wait was stopped by SIGINT (Ctrl+C).

</translation>
    </message>
    <message>
        <source>параметр «--device» относится только к команде sign-in</source>
        <translation>the option &quot;--device&quot; belongs to the command sign-in only</translation>
    </message>
    <message>
        <source>Вход выполнен, но не сохранён: </source>
        <translation>Signed in, but the sign-in was not kept: </translation>
    </message>
    <message>
        <source>Вход в Яндекс Диск выполнен и сохранён в хранилище паролей</source>
        <translation>Signed in to Yandex Disk; the sign-in is kept in the password store</translation>
    </message>
    <message>
        <source>Вход выполнен, но не записан в %1: %2</source>
        <translation>Signed in, but the sign-in was not written to %1: %2</translation>
    </message>
    <message>
        <source>Вход в Яндекс Диск выполнен и сохранён в файле настроек %1 (хранилища паролей нет)</source>
        <translation>Signed in to Yandex Disk; the sign-in is kept in the settings file %1 (there is no password store)</translation>
    </message>
    <message>
        <source>Вход не выполнен: </source>
        <translation>Not signed in: </translation>
    </message>
    <message>
        <source>Вход прерван</source>
        <translation>The sign-in was stopped</translation>
    </message>
    <message>
        <source>Откройте %1 и введите код: %2</source>
        <translation>Open %1 and enter the code: %2</translation>
    </message>
    <message>
        <source>Код входа истёк: выполните diskferry sign-in --device снова</source>
        <translation>The sign-in code expired: run diskferry sign-in --device again</translation>
    </message>
    <message>
        <source>Вход отклонён на странице входа</source>
        <translation>The sign-in was refused on the sign-in page</translation>
    </message>
    <message>
        <source>diskferry: нет дисплея для окна входа (DISPLAY и WAYLAND_DISPLAY не заданы); без окна войдите командой diskferry sign-in --device</source>
        <translation>diskferry: no display for the sign-in window (neither DISPLAY nor WAYLAND_DISPLAY is set); without a window sign in with diskferry sign-in --device</translation>
    </message>
</context>
</TS>
