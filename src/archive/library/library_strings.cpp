#include "archive/library/library_strings.hpp"

namespace packvault {

namespace {

plat::w32::StringTable buildTable() {
    plat::w32::StringTable t;
    const struct {
        int id;
        const char* text;
    } english[] = {
        {kStrProgressLine, "Copy \"%s\" in progress..."},
        {kStrPathTooLong, "The file path is longer than 255 characters!"},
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
    for (const auto& e : english) t.add(plat::w32::kLangEnglish, e.id, e.text);
    t.add(1028, kStrPathTooLong, "檔案路徑字串長度超過255位數！");

    const struct {
        int lang;
        const char* caption;
        const char* status;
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
    for (const auto& d : dialog) {
        t.add(d.lang, kStrDialogCaption, d.caption);
        t.add(d.lang, kStrDialogStatus, d.status);
        t.add(d.lang, kStrDialogCancel, d.cancel);
    }
    return t;
}

}  // namespace

const plat::w32::StringTable& LibraryStrings() {
    static const plat::w32::StringTable table = buildTable();
    return table;
}

std::string LoadLibraryString(int id) { return LibraryStrings().load(id, plat::w32::userLangId()); }

}  // namespace packvault
