/*
 * Builds one table of texts keyed by language and id, then answers lookups from it. The table is
 * filled on the first call of LibraryStrings and shared by later calls. LoadLibraryString asks for
 * the user's language at each lookup, so the table holds all languages at once instead of the
 * current one.
 */
#include "archive/library/library_strings.hpp"

#include <iterator>

namespace packvault {

namespace {

// Fills the table in three passes: the English messages, their translations, and the dialog texts
// of each language. The arrays are local, but the texts are string literals that live as long as
// the program, so the pointers handed to add stay valid after the return.
plat::w32::StringTable buildTable() {
    plat::w32::StringTable t;
    const struct {
        int id;
        const char* text;
    } english[] = {
        {kStrProgressLine, "Copy \"%s\" in progress..."},
        {kStrPathTooLong, "The file path is too long!"},
        {61522, "This file is not a compressed archive file"},
        {61523, "Unsupported compression method"},
        {61524, "File not found"},
        {61525, "Unexpected end of file"},
        {61526, "Not enough memory"},
        {61527, "CRC check failed"},
        {61528, "Cannot close input file"},
        {61529, "Cannot close output file"},
        {61530, "Cannot open input file"},
        {61531, "Cannot open output file"},
        {61532, "Fseek failed on input file"},
        {61533, "Fseek failed on output file"},
        {61534, "Archieve file corrupted, you need to check the archieve file"},
    };
    // The English rows are the only ones of the first two groups that carry ids. Their order
    // therefore matters: moving or inserting a row shifts the meaning of the texts at the same
    // position in every translation.
    for (const auto& e : english) t.add(plat::w32::kLangEnglish, e.id, e.text);

    // Translations in the order of `english`.
    const struct {
        // A Windows language identifier, such as 1031 for the German row.
        int lang;
        // The size must equal the number of rows in `english`. A row with too few texts still
        // compiles and leaves null pointers at its end, so a new message needs a new English row,
        // a larger size here and one more text in each language. The first text of a row keeps the
        // single "%s" of the English line.
        const char* texts[15];
    } translated[] = {
        {1028,
         {"正在複製 \"%s\"...", "檔案路徑字串長度超過255位數！", "此檔案不是壓縮檔", "不支援的壓縮方式", "找不到檔案",
          "檔案意外結束", "記憶體不足", "CRC 檢查失敗", "無法關閉輸入檔", "無法關閉輸出檔", "無法開啟輸入檔",
          "無法開啟輸出檔", "輸入檔定位失敗", "輸出檔定位失敗", "壓縮檔已損毀，請檢查壓縮檔"}},
        {1031,
         {"\"%s\" wird kopiert...", "Der Dateipfad ist zu lang!",
          "Diese Datei ist keine komprimierte Archivdatei", "Nicht unterstützte Komprimierungsmethode",
          "Datei nicht gefunden", "Unerwartetes Dateiende", "Nicht genügend Speicher", "CRC-Prüfung fehlgeschlagen",
          "Eingabedatei kann nicht geschlossen werden", "Ausgabedatei kann nicht geschlossen werden",
          "Eingabedatei kann nicht geöffnet werden", "Ausgabedatei kann nicht geöffnet werden",
          "Positionieren in der Eingabedatei fehlgeschlagen", "Positionieren in der Ausgabedatei fehlgeschlagen",
          "Archivdatei beschädigt, bitte prüfen Sie die Archivdatei"}},
        {1036,
         {"Copie de \"%s\" en cours...", "Le chemin du fichier est trop long !",
          "Ce fichier n'est pas une archive compressée", "Méthode de compression non prise en charge",
          "Fichier introuvable", "Fin de fichier inattendue", "Mémoire insuffisante", "Échec du contrôle CRC",
          "Impossible de fermer le fichier d'entrée", "Impossible de fermer le fichier de sortie",
          "Impossible d'ouvrir le fichier d'entrée", "Impossible d'ouvrir le fichier de sortie",
          "Échec du positionnement dans le fichier d'entrée", "Échec du positionnement dans le fichier de sortie",
          "Archive endommagée, vous devez vérifier l'archive"}},
        {1040,
         {"Copia di \"%s\" in corso...", "Il percorso del file è troppo lungo!",
          "Questo file non è un archivio compresso", "Metodo di compressione non supportato", "File non trovato",
          "Fine del file inattesa", "Memoria insufficiente", "Controllo CRC non riuscito",
          "Impossibile chiudere il file di input", "Impossibile chiudere il file di output",
          "Impossibile aprire il file di input", "Impossibile aprire il file di output",
          "Posizionamento nel file di input non riuscito", "Posizionamento nel file di output non riuscito",
          "Archivio danneggiato, è necessario controllare l'archivio"}},
        {1041,
         {"\"%s\" をコピーしています...", "ファイルパスが長すぎます！", "このファイルは圧縮アーカイブではありません",
          "サポートされていない圧縮方式です", "ファイルが見つかりません", "予期しないファイルの終わりです", "メモリが不足しています",
          "CRC チェックに失敗しました", "入力ファイルを閉じられません", "出力ファイルを閉じられません",
          "入力ファイルを開けません", "出力ファイルを開けません", "入力ファイルのシークに失敗しました",
          "出力ファイルのシークに失敗しました", "アーカイブが破損しています。アーカイブを確認してください"}},
        {1042,
         {"\"%s\" 복사 중...", "파일 경로가 너무 깁니다!", "이 파일은 압축 아카이브 파일이 아닙니다",
          "지원되지 않는 압축 방식입니다", "파일을 찾을 수 없습니다", "예기치 않은 파일 끝입니다", "메모리가 부족합니다",
          "CRC 검사에 실패했습니다", "입력 파일을 닫을 수 없습니다", "출력 파일을 닫을 수 없습니다",
          "입력 파일을 열 수 없습니다", "출력 파일을 열 수 없습니다", "입력 파일 위치 이동에 실패했습니다",
          "출력 파일 위치 이동에 실패했습니다", "아카이브 파일이 손상되었습니다. 아카이브 파일을 확인하십시오"}},
        {1046,
         {"Copiando \"%s\"...", "O caminho do arquivo é muito longo!",
          "Este arquivo não é um arquivo compactado", "Método de compactação não suportado", "Arquivo não encontrado",
          "Fim de arquivo inesperado", "Memória insuficiente", "Falha na verificação CRC",
          "Não é possível fechar o arquivo de entrada", "Não é possível fechar o arquivo de saída",
          "Não é possível abrir o arquivo de entrada", "Não é possível abrir o arquivo de saída",
          "Falha ao posicionar no arquivo de entrada", "Falha ao posicionar no arquivo de saída",
          "Arquivo compactado danificado, verifique o arquivo"}},
        {2052,
         {"正在复制 \"%s\"...", "文件路径字符串过长！", "此文件不是压缩文件", "不支持的压缩方式", "找不到文件",
          "文件意外结束", "内存不足", "CRC 校验失败", "无法关闭输入文件", "无法关闭输出文件", "无法打开输入文件",
          "无法打开输出文件", "输入文件定位失败", "输出文件定位失败", "压缩文件已损坏，请检查压缩文件"}},
        {3082,
         {"Copiando \"%s\"...", "¡La ruta del archivo es demasiado larga!",
          "Este archivo no es un archivo comprimido", "Método de compresión no admitido", "Archivo no encontrado",
          "Fin de archivo inesperado", "Memoria insuficiente", "Error en la comprobación CRC",
          "No se puede cerrar el archivo de entrada", "No se puede cerrar el archivo de salida",
          "No se puede abrir el archivo de entrada", "No se puede abrir el archivo de salida",
          "Error al posicionar en el archivo de entrada", "Error al posicionar en el archivo de salida",
          "Archivo dañado, debe comprobar el archivo"}},
    };
    // The position joins the two arrays: index 4 is id 61524, "File not found" in English, so
    // texts[4] of the German row, "Datei nicht gefunden", is stored under 1031 and 61524. The loop
    // runs over the English count, which is why `texts` must not be shorter.
    for (const auto& lang : translated)
        for (size_t i = 0; i < std::size(english); ++i) t.add(lang.lang, english[i].id, lang.texts[i]);

    // Unlike the messages above, the dialog texts name their fields and include the English row
    // (1033) in the same array, so their order is free.
    const struct {
        int lang;
        const char* caption;
        const char* status;
        // An "&" before a letter is the Windows mark for the key that presses the button, as in
        // "&Cancel"; it belongs to the text and is stored with it.
        const char* cancel;
    } dialog[] = {
        {1028, "執行訊息", "執行中，請稍後…", "取消"},
        {1031, "Information über den Fortschritt", "Vorgang läuft noch, bitte warten...", "Abbrechen"},
        {1033, "Progress Information", "Processing, please wait...", "&Cancel"},
        {1036, "Information d'état", "En traitement, patientez…", "&Annuler"},
        {1040, "Informazioni di progresso", "In processo, attendere prego…", "&Cancel"},
        {1041, "進捗情報", "しばらくお待ちください...", "キャンセル(&C)"},
        {1042, "신호 실행", "실행중,잠시 기다리세요.", "＆취소"},
        {1046, "Informação de progresso", "Processando, por favor espere", "&Cancelar"},
        {2052, "执行讯息", "执行中,请稍后…", "&取消"},
        {3082, "Información en progreso", "Procesando, por favor espere …", "&Cancelar"},
    };
    // Each language supplies all three ids, so a new language needs a complete row here as well as
    // one in `translated`.
    for (const auto& d : dialog) {
        t.add(d.lang, kStrDialogCaption, d.caption);
        t.add(d.lang, kStrDialogStatus, d.status);
        t.add(d.lang, kStrDialogCancel, d.cancel);
    }
    return t;
}

}  // namespace

// The static local is built once, even when several threads make the first call together, and the
// reference stays valid until the program shuts down. Callers get it as const, so the texts do not
// change after that.
const plat::w32::StringTable& LibraryStrings() {
    static const plat::w32::StringTable table = buildTable();
    return table;
}

// The language is read on every call and not stored with the table.
std::string LoadLibraryString(int id) { return LibraryStrings().load(id, plat::w32::userLangId()); }

}  // namespace packvault
